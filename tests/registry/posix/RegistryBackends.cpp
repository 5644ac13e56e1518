/*
 * Builds the list of registry backends that tests can be run against, pairing a name with a
 * factory and three flags. A factory does nothing until it is called with a directory; it then
 * writes whatever files its backend needs there and returns the opened registry. File names are
 * appended straight to the directory, so the string passed in must end with a slash.
 */
#include "registry/RegistryBackends.h"

#include "registry/hive/HiveRegistry.h"
#include "registry/store/RegistryStore.h"
#include "registry/wine/WineRegistry.h"
#include "support/HiveFile.h"
#include "support/WinePrefix.h"

namespace mailstow::test {

std::vector<RegistryBackend> RegistryBackends() {
    return {
        {"Store",
         [](const std::string& dir) { return reg::OpenRegistryStore(dir + "contract.db"); }, false,
         false, false},
        {"WinePrefix",
         [](const std::string& dir) -> std::unique_ptr<reg::RegistryPrimitives> {
             WritePrefixFiles(dir + "prefix", dir + "elsewhere");
             return std::make_unique<reg::wine::WineRegistry>(dir + "prefix");
         },
         true, true, true},
        {"Hive",
         [](const std::string& dir) -> std::unique_ptr<reg::RegistryPrimitives> {
             // The hive is written below dir/disk, the same folder that is handed over as drive C.
             const std::string user =
                 WriteEmptyHive(dir + "disk/Documents and Settings/Me/NTUSER.DAT");
             return std::make_unique<reg::hive::HiveRegistry>(
                 reg::hive::HiveFiles{user, "", {{'C', dir + "disk"}}}, true);
         },
         false, false, true},
    };
}

} // namespace mailstow::test
