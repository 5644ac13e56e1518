#pragma once

#include <string>
#include <vector>

namespace mailstow::reg {
class RegistryPrimitives;
}

namespace mailstow {

// A realistic Outlook Express user for trying and testing the system: registry
// data in the store and files under a folder of the caller's choice.
struct DemoIdentity {
    std::string keyName;                     // "{...}" subkey of HKCU\Identities
    std::string displayName;                 // its "Username"
    bool hasMail = false;                    // has an "Outlook Express\5.0" key and a store folder
    std::string storeFolder;                 // with trailing separator; "" when !hasMail
    std::vector<std::string> storeFiles;     // names of the .dbx files directly in it
    std::vector<std::string> signatureFiles; // full paths of file signatures
};

struct DemoProfile {
    std::string dir;                      // the folder given, with trailing separator
    std::vector<DemoIdentity> identities; // in registry (key name) order
    std::string addressBook;              // full path of the .wab file
    std::string installRoot;              // HKLM SOFTWARE\Microsoft\Outlook Express "InstallRoot"
};

// Writes the demo user into registry and its files under dir (created when missing). Running it
// again rewrites the same data. Throws mailstow::Error when a file or key cannot be written.
DemoProfile BuildDemoProfile(const std::string& dir, reg::RegistryPrimitives& registry);

} // namespace mailstow
