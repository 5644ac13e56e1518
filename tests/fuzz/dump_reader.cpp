// A registry dump restored under a key of a scratch store.
#include "fuzz_scratch.h"

#include "registry/RegistryRoutines.h"
#include "registry/store/RegistryStore.h"
#include "util/Error.h"

#include <memory>

using namespace mailstow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::unique_ptr<reg::RegistryPrimitives> store;
    static unsigned runs = 0;
    // A fresh store now and then, so that it does not grow with every input.
    if (!store || ++runs % 500 == 0) {
        store.reset();
        fuzz::Remove(fuzz::ScratchFolder() + "store.db");
        fuzz::Remove(fuzz::ScratchFolder() + "store.db-wal");
        fuzz::Remove(fuzz::ScratchFolder() + "store.db-shm");
        store = reg::OpenRegistryStore(fuzz::ScratchFolder() + "store.db");
    }
    const std::string file = fuzz::WriteInput("dump.reg", data, size);
    reg::RegistryRoutines routines(*store);
    try {
        routines.RestoreKey("Software\\Fuzz\\Target", file, reg::kHkeyCurrentUser);
    } catch (const Error&) {
        // A refused dump is an answer, not a fault.
    }
    return 0;
}
