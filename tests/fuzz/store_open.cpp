// A registry store opened on a damaged file, then read and written.
#include "fuzz_scratch.h"

#include "registry/RegistryRoutines.h"
#include "registry/store/RegistryStore.h"
#include "util/Error.h"

#include <memory>

using namespace mailstow;

namespace {

// Reads the tree below key, a few levels deep, the way a backup walks it.
void Walk(reg::RegistryRoutines& r, std::uint32_t root, const std::string& key, int depth) {
    r.EnumRegistryValuesRaw(root, key);
    if (depth == 0)
        return;
    for (const auto& name : r.EnumRegistryKeys(root, key))
        Walk(r, root, key.empty() ? name : key + "\\" + name, depth - 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string base = fuzz::ScratchFolder() + "damaged.db";
    fuzz::Remove(base + "-wal");
    fuzz::Remove(base + "-shm");
    fuzz::WriteInput("damaged.db", data, size);
    try {
        std::unique_ptr<reg::RegistryPrimitives> store = reg::OpenRegistryStore(base);
        reg::RegistryRoutines r(*store);
        for (std::uint32_t root : {reg::kHkeyCurrentUser, reg::kHkeyLocalMachine})
            Walk(r, root, "", 4);
        r.hKey = reg::kHkeyCurrentUser;
        r.KeyRoot = "Software\\Fuzz";
        r.Subkey = "Written";
        if (r.CreateKey())
            r.SetRegistryValue("Value", reg::RegValue(std::string("text")), reg::kRegSz);
    } catch (const Error&) {
        // A store refused as damaged is the expected answer.
    }
    return 0;
}
