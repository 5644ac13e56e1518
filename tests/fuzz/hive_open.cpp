// A registry hive as a crafted disk may hold it (hivex reads only from a file):
// opened to read, walked as a backup walks it, its texts expanded and mapped.
#include "fuzz_scratch.h"
#include "fuzz_walk.h"

#include "registry/RegistryRoutines.h"
#include "registry/hive/HiveRegistry.h"
#include "util/Error.h"

#include <filesystem>
#include <string>

using namespace mailstow;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string disk = fuzz::ScratchFolder() + "disk";
    static const bool made = [&] {
        std::filesystem::create_directories(disk + "/Documents and Settings/Me");
        std::filesystem::create_symlink("../..", disk + "/up");
        return true;
    }();
    (void)made;
    const std::string file =
        fuzz::WriteInput("disk/Documents and Settings/Me/NTUSER.DAT", data, size);
    try {
        reg::hive::HiveRegistry hive({file, "", {{'C', disk}}}, false);
        reg::RegistryRoutines r(hive);
        fuzz::Walk(hive, r, reg::kHkeyCurrentUser, "", 6);
        for (const char* path : {"%USERPROFILE%\\Local Settings\\x", "%APPDATA%\\Identities",
                                 "%TEMP%\\%LOCALAPPDATA%", "C:\\up\\x"})
            hive.HostPath(path);
    } catch (const Error&) {
        // A refused hive is an answer, not a fault.
    }
    return 0;
}
