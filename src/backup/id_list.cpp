/*
 * Turns identity records into the bytes of the list file and back. Writing is strict: a record
 * that could not be read back as it was is refused before the file is opened. Reading is lenient
 * about form, since DecodeIdList steps over bytes that make no record, but strict about size and
 * number. ReadIdListFile stops reading an overlong file early and lets CheckIdListSize refuse it.
 */
#include "backup/id_list.h"

#include "util/Error.h"
#include "util/codec.h"
#include "util/file_io.h"
#include "util/fs_path.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>

namespace mailstow::backup {

namespace {

constexpr char kFieldSep = '\x01';
constexpr char kRecordEnd = '\0';

bool HasSeparator(std::string_view ansi) {
    return ansi.find(kFieldSep) != std::string_view::npos ||
           ansi.find(kRecordEnd) != std::string_view::npos;
}

// The three fields of a record text without its final 0x00, when it has exactly three.
std::optional<IdRecord> SplitRecordText(std::string_view text) {
    // Exactly two separators are needed, and fields may be empty: two separators alone give three
    // empty fields.
    size_t a = text.find(kFieldSep);
    if (a == std::string_view::npos)
        return std::nullopt;
    size_t b = text.find(kFieldSep, a + 1);
    if (b == std::string_view::npos || text.find(kFieldSep, b + 1) != std::string_view::npos)
        return std::nullopt;
    return IdRecord{codec::FromAnsi(text.substr(0, a)),
                    codec::FromAnsi(text.substr(a + 1, b - a - 1)),
                    codec::FromAnsi(text.substr(b + 1))};
}

// Names in messages are cut short: a name long enough to fail is long enough to flood a box.
std::string Shown(const std::string& name) {
    if (name.size() <= 40)
        return name;
    size_t cut = 40;
    // If a two-byte character fills bytes 39 and 40, name[40] is its second byte, so cut moves
    // back to 39 and the character is left out whole.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        --cut; // keep whole UTF-8 characters
    return name.substr(0, cut) + "...";
}

// A plain char may be signed, and a byte from 0x80 up would then turn negative in the tag and
// length sums.
unsigned Byte(std::string_view bytes, size_t i) {
    return static_cast<unsigned char>(bytes[i]);
}

} // namespace

std::string EncodeIdRecord(const IdRecord& record) {
    const std::string name = codec::ToAnsi(record.displayName);
    const std::string key = codec::ToAnsi(record.keyName);
    const std::string flags = codec::ToAnsi(record.itemFlags);
    // Checked after conversion, because these are the bytes DecodeIdList will split.
    if (HasSeparator(name) || HasSeparator(key) || HasSeparator(flags))
        throw Error(errnum::kInvalidProcedureCall, "IdList",
                    "The identity \"" + Shown(record.displayName) +
                        "\" has a name with control characters that the "
                        "identity list cannot hold.");
    std::string text = name + kFieldSep + key + kFieldSep + flags + kRecordEnd;
    if (text.size() > kMaxIdRecordText)
        throw Error(errnum::kInvalidProcedureCall, "IdList",
                    "The identity list record of \"" + Shown(record.displayName) + "\" is " +
                        std::to_string(text.size()) + " bytes long; at most " +
                        std::to_string(kMaxIdRecordText) + " bytes fit in a record.");
    std::string out;
    out.reserve(4 + text.size());
    out.push_back(static_cast<char>(kIdRecordTag & 0xFF));
    out.push_back(static_cast<char>(kIdRecordTag >> 8));
    // The length counts the separators and the final 0x00 but not the four bytes of tag and
    // length. A text of 300 bytes, 0x012C, is stored as 2C 01.
    out.push_back(static_cast<char>(text.size() & 0xFF));
    out.push_back(static_cast<char>(text.size() >> 8));
    return out + text;
}

// No records give no bytes, and ReadIdListFile answers an empty file with nothing rather than an
// empty list.
std::string EncodeIdList(const std::vector<IdRecord>& records) {
    std::string out;
    for (const auto& r : records)
        out += EncodeIdRecord(r);
    return out;
}

void CheckIdListSize(std::uint64_t bytes) {
    if (bytes > kMaxIdListBytes)
        throw Error(errnum::kInvalidProcedureCall, "IdList",
                    "The identity list of this backup is " + std::to_string(bytes) +
                        " bytes long; a list of more than " + std::to_string(kMaxIdListBytes) +
                        " bytes is not read, so the backup is refused.");
}

std::vector<IdRecord> DecodeIdList(std::string_view bytes) {
    std::vector<IdRecord> records;
    std::set<std::string> seen;
    auto add = [&](IdRecord r) {
        // The fields cannot hold 0x01, so it keeps them apart in the key.
        if (!seen.insert(r.displayName + kFieldSep + r.keyName + kFieldSep + r.itemFlags).second)
            return;
        // Repeats have already returned, so only different records count: number 1000 is taken and
        // the next one throws.
        if (records.size() == kMaxIdRecords)
            throw Error(errnum::kInvalidProcedureCall, "IdList",
                        "The identity list of this backup holds more than " +
                            std::to_string(kMaxIdRecords) +
                            " identities; such a list is not read, so the backup is refused.");
        records.push_back(std::move(r));
    };
    size_t pos = 0;
    const size_t n = bytes.size();
    while (pos < n) {
        if (n - pos >= 4 && Byte(bytes, pos) == kIdRecordTag && Byte(bytes, pos + 1) == 0) {
            const size_t len = Byte(bytes, pos + 2) | (Byte(bytes, pos + 3) << 8);
            // A length of 0 would leave text.back() nothing to read, and the upper bound keeps the
            // text inside the input.
            if (len > 0 && len <= n - pos - 4) {
                std::string_view text = bytes.substr(pos + 4, len);
                // The only 0x00 must be the last byte; otherwise the length does not match the
                // text and the bytes are split below instead.
                if (text.back() == kRecordEnd && text.find(kRecordEnd) == len - 1) {
                    if (auto r = SplitRecordText(text.substr(0, len - 1))) {
                        add(std::move(*r));
                        pos += 4 + len;
                        continue;
                    }
                }
            }
        }
        // Splitting alone would lose long records. The length bytes 2C 01 of a 300-byte text add a
        // third separator to the first piece, which SplitRecordText then rejects.
        size_t end = bytes.find(kRecordEnd, pos);
        if (end == std::string_view::npos)
            end = n;
        if (auto r = SplitRecordText(bytes.substr(pos, end - pos)))
            add(std::move(*r));
        // Moves past the 0x00, so each round advances; without one, end is n and the loop ends.
        pos = end + 1;
    }
    return records;
}

void WriteIdListFile(const std::string& path, const std::vector<IdRecord>& records) {
    // Encoded before the file is opened, so a refused record does not truncate an existing list.
    const std::string bytes = EncodeIdList(records);
    std::ofstream out(path::Fs(path), std::ios::binary | std::ios::trunc);
    if (out)
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the last bytes. A failure there sets the stream's state for the check below,
    // while the destructor would drop it silently.
    if (out)
        out.close();
    if (!out)
        throw Error(errnum::kPathFileAccessError, "IdList",
                    "Cannot write the identity list " + path + ".");
}

std::optional<std::vector<IdRecord>> ReadIdListFile(const std::string& path) {
    std::FILE* in = path::OpenFile(path, "rb");
    if (!in)
        return std::nullopt;
    std::string bytes;
    char buf[65536];
    size_t n;
    // One byte past the limit tells a list that is too long without reading it all.
    while (bytes.size() <= kMaxIdListBytes && (n = std::fread(buf, 1, sizeof buf, in)) > 0)
        bytes.append(buf, n);
    // The error flag has to be read before fclose ends the stream.
    bool failed = std::ferror(in) != 0;
    std::fclose(in);
    if (failed || bytes.empty())
        return std::nullopt;
    // The larger of the file's size and the bytes read goes into the message. Since the bytes read
    // are already over the limit, this call throws.
    if (bytes.size() > kMaxIdListBytes)
        CheckIdListSize(std::max<std::uint64_t>(fileio::TargetStatus(path).size, bytes.size()));
    return DecodeIdList(bytes);
}

} // namespace mailstow::backup
