#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// "IdList.lst": one record per backed-up identity, in catalogue order, no header
// or trailer. A record is the tag 8 (two bytes, little-endian), the text length
// (two bytes, little-endian, unsigned) and the text: display name, 0x01, key name,
// 0x01, item-flag text, 0x00, in the ANSI code page.
namespace mailstow::backup {

struct IdRecord {
    std::string displayName; // UTF-8
    std::string keyName;     // UTF-8
    std::string itemFlags;   // such as "1,1,1,1,1,1"

    bool operator==(const IdRecord&) const = default;
};

inline constexpr unsigned kIdRecordTag = 8;
// The length field holds 16 bits: a longer text cannot be recorded.
inline constexpr size_t kMaxIdRecordText = 0xFFFF;

// The bytes of one record. Throws mailstow::Error when the text would not fit the
// length field or a name holds the separator bytes 0x00 or 0x01.
std::string EncodeIdRecord(const IdRecord& record);
std::string EncodeIdList(const std::vector<IdRecord>& records);

// Bounds on what a list may hold, so that a hostile backup costs little to
// open: far more than any real user's identities need. A list longer than
// kMaxIdListBytes is not read (nor extracted); one with more different records
// than kMaxIdRecords is refused.
inline constexpr std::uint64_t kMaxIdListBytes = 1024 * 1024;
inline constexpr size_t kMaxIdRecords = 1000;

// Throws mailstow::Error, saying why, when a list of this many bytes is refused.
void CheckIdListSize(std::uint64_t bytes);

// Reads records back. A record whose tag and length agree with its text is taken
// whole, so texts of 256 bytes and more survive; anything else is read the way
// older readers read the file: split at every 0x00 and keep the pieces that split
// at 0x01 into exactly three fields. Stray bytes between records drop out. A
// record equal to an earlier one is dropped too: restoring it again would only
// do the same work twice. Throws mailstow::Error past kMaxIdRecords records.
std::vector<IdRecord> DecodeIdList(std::string_view bytes);

// Writes the file; throws mailstow::Error when it cannot be written.
void WriteIdListFile(const std::string& path, const std::vector<IdRecord>& records);
// Nothing when the file cannot be read or is empty; otherwise its records (maybe
// none, when no piece of it is a record). Throws mailstow::Error when the list
// is refused.
std::optional<std::vector<IdRecord>> ReadIdListFile(const std::string& path);

} // namespace mailstow::backup
