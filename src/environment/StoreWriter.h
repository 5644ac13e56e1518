#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes message stores (.dbx), their folder list (Folders.dbx) and address books
// (.wab) as the public descriptions of the formats lay them out; the demo user and
// the tests are made with it, and an independent reader (undbx) checks its stores.
namespace mailstow::storewriter {

struct Message {
    std::string bytes;
    bool read = false;
    bool deleted = false; // its blocks stay in the file, the index leaves it out
    std::string subject = "s";
    std::string sender = "Sender";
    std::string senderAddress = "sender@example.org";
    std::uint64_t unixTime = 0; // 0: a time from the message's place in the store
};

struct Layout {
    std::vector<std::uint32_t> records;     // info record of each indexed message
    std::vector<std::uint32_t> firstBlocks; // of every message, deleted ones too
    std::vector<std::uint32_t> nodes;       // index nodes, the root first
};

std::string MakeMessageDbx(const std::vector<Message>& messages, Layout* layout = nullptr);

struct Folder {
    std::uint32_t id = 0;
    std::uint32_t parent = 0;
    std::string name; // Windows-1252
    std::string file; // store file name; empty for a container
};

std::string MakeFoldersDbx(const std::vector<Folder>& folders);

struct Contact {
    std::string displayName, givenName, surname, email; // ASCII or UTF-8
    std::vector<std::string> emails;
    std::string company, phone, notes;
    bool group = false;
    bool deleted = false;
};

// A contact with a name and an address; the rest set by the caller.
Contact MakeContact(std::string displayName, std::string givenName = {}, std::string surname = {},
                    std::string email = {});

std::string MakeWab(const std::vector<Contact>& contacts);

} // namespace mailstow::storewriter
