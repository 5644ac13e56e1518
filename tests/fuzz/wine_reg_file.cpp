// A Wine prefix's user.reg as a crafted prefix may hold it: read, walked as a
// backup walks it, its texts expanded and mapped, and written out again.
#include "fuzz_scratch.h"
#include "fuzz_walk.h"

#include "registry/RegistryRoutines.h"
#include "registry/wine/WineRegFile.h"
#include "registry/wine/WineRegistry.h"
#include "util/Error.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace mailstow;

namespace {

constexpr const char* kSystemReg = "WINE REGISTRY Version 2\n\n[Software\\\\Classes] 1\n";

std::string Prefix() {
    static const std::string prefix = [] {
        const std::string dir = fuzz::ScratchFolder() + "prefix";
        std::filesystem::create_directories(dir + "/drive_c/users/me");
        std::filesystem::create_directories(dir + "/dosdevices");
        std::filesystem::create_symlink("../drive_c", dir + "/dosdevices/c:");
        std::filesystem::create_symlink("../../..", dir + "/drive_c/up");
        std::FILE* f = std::fopen((dir + "/system.reg").c_str(), "wb");
        if (!f || std::fputs(kSystemReg, f) < 0 || std::fclose(f) != 0)
            std::abort();
        return dir;
    }();
    return prefix;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const reg::wine::WineRegFile file = reg::wine::ParseWineRegFile(text, "fuzz");
        // What was read is written as Wine would write it, and reads back.
        const std::string written = reg::wine::WriteWineRegFile(file);
        reg::wine::ParseWineRegFile(written, "written");
    } catch (const Error&) {
        // A refused file is an answer, not a fault.
    }
    const std::string prefix = Prefix();
    fuzz::WriteInput("prefix/user.reg", data, size);
    try {
        reg::wine::WineRegistry wine(prefix);
        reg::RegistryRoutines r(wine);
        for (std::uint32_t root : {reg::kHkeyCurrentUser, reg::kHkeyLocalMachine})
            fuzz::Walk(wine, r, root, "", 4);
        wine.HostPath("%USERPROFILE%\\Local Settings\\%APPDATA%\\x");
    } catch (const Error&) {
    }
    return 0;
}
