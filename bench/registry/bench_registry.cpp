// Saves and restores subtrees of N keys with ten values each; the cost should
// grow linearly with N.
//
//   bench_registry [keys]...   (default: 1000 10000)
#include "registry/RegistryRoutines.h"
#include "registry/store/RegistryStore.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace mailstow::reg;
namespace fs = std::filesystem;

namespace {

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// N keys: 1 root, groups of up to 100 keys, each group key holding the rest.
void Build(RegistryPrimitives& p, const std::string& root, int keys) {
    // A parent is listed before its children, so it exists when they are created. With i = 1 the
    // path is Group0, i = 2 to 100 give Key2 to Key100 inside it, and i = 101 starts Group1.
    std::vector<std::string> paths{root};
    for (int i = 1; i < keys; ++i) {
        int group = (i - 1) / 100;
        std::string g = root + "\\Group" + std::to_string(group);
        paths.push_back((i - 1) % 100 == 0 ? g : g + "\\Key" + std::to_string(i));
    }
    for (const auto& path : paths) {
        RegKey k;
        // A missing key would falsify the cost per key, so the whole program ends here.
        if (p.CreateKey(kHkeyCurrentUser, path, kKeyAllAccess, &k) != kErrorSuccess)
            std::exit(1);
        for (int v = 0; v < 10; ++v) {
            std::string name = "Value" + std::to_string(v);
            std::string data;
            std::uint32_t type;
            // Of the ten values 0, 3, 6 and 9 are strings, 1, 4 and 7 numbers, and 2, 5 and 8
            // binary data.
            if (v % 3 == 0) {
                type = kRegSz;
                // At most the last 20 characters of the path are used, so values differ between
                // keys without growing with the depth.
                data = "Some text for " + path.substr(path.size() > 20 ? path.size() - 20 : 0);
                // The closing zero is part of a registry string's stored size.
                data.push_back('\0');
            } else if (v % 3 == 1) {
                type = kRegDword;
                data = std::string("\x01\x02\x03\x04", 4);
            } else {
                type = kRegBinary;
                data.assign(40, static_cast<char>(v));
            }
            p.SetValue(k, name, type, reinterpret_cast<const std::uint8_t*>(data.data()),
                       static_cast<std::uint32_t>(data.size()));
        }
        p.CloseKey(k);
    }
}

} // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int a = 1; a < argc; ++a) {
        char* end = nullptr;
        long keys = std::strtol(argv[a], &end, 10);
        // The upper limit also keeps the number within int for the cast below.
        if (*end || keys < 1 || keys > 10000000) {
            std::fprintf(stderr, "usage: bench_registry [keys]...\n");
            return 2;
        }
        sizes.push_back(static_cast<int>(keys));
    }
    if (sizes.empty())
        sizes = {1000, 10000};
    fs::path dir = fs::temp_directory_path() /
                   ("mailstow-bench-registry-" +
                    std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir);
    // Has to come before the first use of PlatformRegistry, so that the test keys go to this
    // folder's store and not the user's.
    setenv("MAILSTOW_REGISTRY", (dir / "registry.db").c_str(), 1);
    std::printf("%8s %10s %10s %12s %12s\n", "keys", "save s", "restore s", "save us/key",
                "restore us/key");
    for (int keys : sizes) {
        std::string root = "Software\\Bench" + std::to_string(keys);
        // Building is left out of the timing. Earlier sizes stay in the store, so later ones run
        // beside them.
        Build(PlatformRegistry(), root, keys);
        std::string file = (dir / ("dump" + std::to_string(keys) + ".bkr")).string();
        RegistryRoutines r;
        r.hKey = kHkeyCurrentUser;
        r.KeyRoot = root;
        auto t0 = std::chrono::steady_clock::now();
        r.SaveKey(root, file, kHkeyCurrentUser, true, false);
        double save = Seconds(t0);
        RegistryRoutines back;
        t0 = std::chrono::steady_clock::now();
        // The new name makes the restore create keys instead of overwriting the saved ones.
        back.RestoreKey(root + "Copy", file, kHkeyCurrentUser);
        double restore = Seconds(t0);
        // Half a second for 10000 keys prints as 50 us per key; linear cost shows as a steady
        // figure across sizes.
        std::printf("%8d %10.3f %10.3f %12.1f %12.1f\n", keys, save, restore, save * 1e6 / keys,
                    restore * 1e6 / keys);
    }
    fs::remove_all(dir);
    return 0;
}
