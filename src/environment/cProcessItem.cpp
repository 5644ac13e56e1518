#include "environment/cProcessItem.h"

#include "environment/ItemKind.h"
#include "registry/RegistryRoutines.h"
#include "util/text.h"

namespace mailstow {

cProcessItem::cProcessItem() {
    Build(reg::PlatformRegistry());
}

cProcessItem::cProcessItem(reg::RegistryPrimitives& registry) {
    Build(registry);
}

void cProcessItem::Build(reg::RegistryPrimitives& registry) {
    reg::RegistryRoutines r(registry);
    IdentitiesID = r.EnumRegistryKeys(reg::kHkeyCurrentUser, "Identities");
    r.hKey = reg::kHkeyCurrentUser;
    std::size_t i = 0;
    while (i < IdentitiesID.size()) {
        r.KeyRoot = "Identities\\" + IdentitiesID[i];
        r.Subkey.clear();
        reg::RegValue v = r.GetRegistryValue("Username", std::string());
        std::string name = reg::ValueText(v);
        // "Error!" from a key that cannot be opened is no display name.
        bool unreadable = name == reg::kErrorText && !r.KeyExists();
        if (name.empty() || unreadable) {
            IdentitiesID.erase(IdentitiesID.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        Identities.push_back(name);
        ++i;
    }
    Detail.assign(IdentitiesID.size(), kDefaultItemFlags);
    SelectIdentity.clear();
}

int cProcessItem::FindByName(const std::string& displayName) const {
    for (std::size_t i = 0; i < Identities.size(); ++i)
        if (Identities[i] == displayName)
            return static_cast<int>(i) + 1;
    return 0;
}

int cProcessItem::FindByKey(const std::string& keyName) const {
    for (std::size_t i = 0; i < IdentitiesID.size(); ++i)
        if (EqualsNoCase(IdentitiesID[i], keyName))
            return static_cast<int>(i) + 1;
    return 0;
}

} // namespace mailstow
