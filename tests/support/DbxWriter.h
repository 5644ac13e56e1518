#pragma once

#include "environment/StoreWriter.h"

// The tests' names for the store writer the demo user is made with.
namespace mailstow::test {

using DbxTestMessage = storewriter::Message;
using DbxLayout = storewriter::Layout;
using DbxTestFolder = storewriter::Folder;
using WabTestContact = storewriter::Contact;
using storewriter::MakeFoldersDbx;
using storewriter::MakeMessageDbx;
using storewriter::MakeWab;

inline WabTestContact Contact(std::string displayName, std::string givenName = {},
                              std::string surname = {}, std::string email = {}) {
    return storewriter::MakeContact(std::move(displayName), std::move(givenName),
                                    std::move(surname), std::move(email));
}

} // namespace mailstow::test
