#include "mailstore/Sources.h"

#include "backup/backup_layout.h"
#include "environment/cProcessItem.h"
#include "registry/RegistryPrimitives.h"
#include "registry/RegistryRoutines.h"
#include "util/fileutil.h"
#include "util/path.h"

namespace mailstow::mailstore {

namespace {

std::string RegistryText(reg::RegistryRoutines& r, const std::string& key,
                         const std::string& value) {
    r.hKey = reg::kHkeyCurrentUser;
    r.KeyRoot = key;
    r.Subkey.clear();
    const reg::RegValue v = r.GetRegistryValue(value, std::string());
    if (!reg::IsText(v))
        return {};
    std::string text = std::get<std::string>(v);
    return text == reg::kErrorText ? std::string() : text;
}

} // namespace

std::vector<SourceIdentity> ProfileIdentities(reg::RegistryPrimitives& registry,
                                              std::vector<std::string>& problems) {
    std::vector<SourceIdentity> out;
    cProcessItem catalogue(registry);
    reg::RegistryRoutines routines(registry);
    for (int i = 0; i < catalogue.Count(); ++i) {
        const std::string& key = catalogue.IdentitiesID[static_cast<size_t>(i)];
        const std::string& name = catalogue.Identities[static_cast<size_t>(i)];
        std::string root =
            RegistryText(routines,
                         std::string(backup::kIdentitiesKey) + "\\" + key +
                             backup::kIdentitySoftwareKey + backup::kOutlookExpressTail,
                         backup::kStoreRootValue);
        if (root.empty())
            continue;
        root = registry.HostPath(root);
        if (root.empty() || !path::IsAbsolute(root)) {
            problems.push_back(name + ": its store folder cannot be found");
            continue;
        }
        out.push_back({name, FolderStore(root)});
    }
    return out;
}

std::unique_ptr<ByteSource> ProfileAddressBook(reg::RegistryPrimitives& registry,
                                               std::vector<std::string>& problems) {
    reg::RegistryRoutines routines(registry);
    std::string wab = RegistryText(routines, backup::kAddressBookKey, "");
    wab = wab.empty() ? wab : registry.HostPath(wab);
    if (wab.empty() || !path::IsAbsolute(wab) || !FileExists(wab))
        return nullptr;
    std::string error;
    auto book = OpenFileSource(wab, error);
    if (!book)
        problems.push_back(wab + ": " + error);
    return book;
}

} // namespace mailstow::mailstore
