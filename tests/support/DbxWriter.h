#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes message stores (.dbx), their folder list (Folders.dbx) and address books
// (.wab) for tests, made from the public descriptions of the formats; an
// independent reader (undbx) checks that the stores are right.
namespace mailstow::test {

struct DbxTestMessage {
    std::string bytes;
    bool read = false;
    bool deleted = false; // its blocks stay in the file, the index leaves it out
    std::string subject = "s";
};

struct DbxLayout {
    std::vector<std::uint32_t> records;     // info record of each indexed message
    std::vector<std::uint32_t> firstBlocks; // of every message, deleted ones too
    std::vector<std::uint32_t> nodes;       // index nodes, the root first
};

std::string MakeMessageDbx(const std::vector<DbxTestMessage>& messages,
                           DbxLayout* layout = nullptr);

struct DbxTestFolder {
    std::uint32_t id = 0;
    std::uint32_t parent = 0;
    std::string name; // Windows-1252
    std::string file; // store file name; empty for a container
};

std::string MakeFoldersDbx(const std::vector<DbxTestFolder>& folders);

struct WabTestContact {
    std::string displayName, givenName, surname, email; // ASCII or UTF-8
    std::vector<std::string> emails;
    std::string company, phone, notes;
    bool group = false;
    bool deleted = false;
};

// A contact with a name and an address; the rest set by the caller.
WabTestContact Contact(std::string displayName, std::string givenName = {},
                       std::string surname = {}, std::string email = {});

std::string MakeWab(const std::vector<WabTestContact>& contacts);

} // namespace mailstow::test
