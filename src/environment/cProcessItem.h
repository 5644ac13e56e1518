#pragma once

#include <string>
#include <vector>

namespace mailstow::reg {
class RegistryPrimitives;
}

namespace mailstow {

// The identity catalogue: the current user's Outlook Express identities that have
// a display name, in the registry's order, and the backup choice made for each.
// The lists are parallel; the system's 1-based index i is element i - 1 here.
class cProcessItem {
  public:
    // Reads HKEY_CURRENT_USER\Identities of the platform registry.
    cProcessItem();
    explicit cProcessItem(reg::RegistryPrimitives& registry);

    std::vector<std::string> IdentitiesID; // key names (GUIDs in braces)
    std::vector<std::string> Identities;   // display names ("Username"), untrimmed
    std::vector<std::string> Detail;       // item-flag texts, "1,1,1,1,1,1" at first
    std::vector<bool> SelectIdentity;      // empty until the selection page validates

    int Count() const { return static_cast<int>(IdentitiesID.size()); }
    // 1-based position of the first identity with this display name, 0 when none.
    int FindByName(const std::string& displayName) const;
    // 1-based position of the identity with this key name (any letter case), 0 when none.
    int FindByKey(const std::string& keyName) const;

  private:
    void Build(reg::RegistryPrimitives& registry);
};

} // namespace mailstow
