#pragma once

#include "mailstore/ByteSource.h"

#include <cstdint>
#include <string>
#include <vector>

// Reads the address book (.wab): the header with its table descriptors, the index
// of records, the tables of names and addresses, and of each record the properties
// whose layout and meaning could be checked (see Contact). Every offset, count and
// length is checked against the file; a record that cannot be read is reported by
// the name the name table gives it.
namespace mailstow::mailstore {

struct WabContact {
    std::uint32_t id = 0;
    bool group = false;
    std::string displayName; // UTF-8 throughout
    std::string givenName;
    std::string surname;
    std::string email;               // the default address
    std::vector<std::string> emails; // every address, the default among them
    std::string company;
    std::string businessPhone;
    std::string homePhone;
    std::string mobilePhone;
    std::string notes;
};

class WabReader {
  public:
    explicit WabReader(ByteSource& source) : src_(source) {}
    // False when this is no address book.
    bool Open();
    // The contacts and groups that are not deleted, in the index's order.
    std::vector<WabContact> Contacts();
    const std::vector<std::string>& Problems() const { return problems_; }

  private:
    struct Table {
        std::uint32_t type = 0, size = 0, offset = 0, count = 0;
    };
    bool ReadRecord(std::uint32_t offset, WabContact& out, bool& deleted);
    std::string NameOf(std::uint32_t id);
    void AddProblem(std::string text);

    ByteSource& src_;
    Table tables_[6];
    std::vector<std::string> problems_;
};

// Text of a property in the file's UTF-16LE form, up to its first NUL, as UTF-8.
std::string Utf16ToUtf8(const unsigned char* p, std::size_t bytes);

} // namespace mailstow::mailstore
