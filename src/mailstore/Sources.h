#pragma once

#include "mailstore/ByteSource.h"
#include "mailstore/Export.h"

#include <memory>
#include <string>
#include <vector>

namespace mailstow::reg {
class RegistryPrimitives;
}

// Where the messages and contacts to export come from when they are this
// profile's: the store folders and the address book the registry names.
namespace mailstow::mailstore {

struct SourceIdentity {
    std::string name;
    std::unique_ptr<StoreFiles> store;
};

// The identities with a store folder, in the catalogue's order; problems receives
// the identities whose folder cannot be found.
std::vector<SourceIdentity> ProfileIdentities(reg::RegistryPrimitives& registry,
                                              std::vector<std::string>& problems);

// The profile's address book; nothing when the registry names none that exists.
std::unique_ptr<ByteSource> ProfileAddressBook(reg::RegistryPrimitives& registry,
                                               std::vector<std::string>& problems);

} // namespace mailstow::mailstore
