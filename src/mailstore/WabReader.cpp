#include "mailstore/WabReader.h"

#include "util/codec.h"

#include <cstring>

namespace mailstow::mailstore {

namespace {

constexpr std::uint8_t kMagic[16] = {0x9c, 0xcb, 0xcb, 0x8d, 0x13, 0x75, 0xd2, 0x11,
                                     0x91, 0x58, 0x00, 0xc0, 0x4f, 0x79, 0x56, 0xa4};
constexpr std::uint32_t kIndexEntry = 8;
constexpr std::uint32_t kTextEntry = 0x44;
constexpr std::uint32_t kRecordHeader = 32;
constexpr std::uint32_t kMaxProperties = 500;
constexpr std::uint32_t kMaxRecordData = 1u << 20;
constexpr std::uint32_t kMaxRecords = 1u << 20;
constexpr std::size_t kMaxProblems = 100;

// Property types (low 16 bits of a tag) as MAPI defines them.
constexpr std::uint16_t kPtI2 = 0x0002, kPtLong = 0x0003, kPtBoolean = 0x000b, kPtObject = 0x000d,
                        kPtString8 = 0x001e, kPtUnicode = 0x001f, kPtSystime = 0x0040,
                        kPtClsid = 0x0048, kPtBinary = 0x0102, kPtMvBinary = 0x1102,
                        kPtMvString8 = 0x101e, kPtMvUnicode = 0x101f;

// Property ids (high 16 bits) as MAPI defines them.
constexpr std::uint16_t kObjectType = 0x0ffe, kDisplayName = 0x3001, kEmailAddress = 0x3003,
                        kComment = 0x3004, kGivenName = 0x3a06, kBusinessPhone = 0x3a08,
                        kHomePhone = 0x3a09, kSurname = 0x3a11, kCompany = 0x3a16,
                        kMobilePhone = 0x3a1c, kContactEmails = 0x3a56;
constexpr std::uint32_t kDistList = 8;

std::uint32_t Le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void PutUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

} // namespace

std::string Utf16ToUtf8(const unsigned char* p, std::size_t bytes) {
    std::string out;
    for (std::size_t i = 0; i + 1 < bytes; i += 2) {
        char32_t c = static_cast<char32_t>(p[i] | p[i + 1] << 8);
        if (c == 0)
            break;
        if (c >= 0xd800 && c < 0xdc00 && i + 3 < bytes) {
            const char32_t low = static_cast<char32_t>(p[i + 2] | p[i + 3] << 8);
            if (low >= 0xdc00 && low < 0xe000) {
                c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
                i += 2;
            } else {
                c = 0xfffd;
            }
        } else if (c >= 0xd800 && c < 0xe000) {
            c = 0xfffd;
        }
        PutUtf8(out, c);
    }
    return out;
}

void WabReader::AddProblem(std::string text) {
    if (problems_.size() < kMaxProblems)
        problems_.push_back(std::move(text));
}

bool WabReader::Open() {
    unsigned char head[0x18 + 6 * 16];
    if (!src_.ReadAt(0, head, sizeof head) || std::memcmp(head, kMagic, sizeof kMagic) != 0)
        return false;
    for (int i = 0; i < 6; ++i) {
        const unsigned char* d = head + 0x18 + 16 * i;
        tables_[i] = {Le32(d), Le32(d + 4), Le32(d + 8), Le32(d + 12)};
    }
    return true;
}

std::string WabReader::NameOf(std::uint32_t id) {
    // The second table lists the display names with the record each belongs to.
    const Table& t = tables_[1];
    const std::uint64_t size = src_.Size();
    if (t.offset + std::uint64_t{t.count} * kTextEntry > size || t.count > kMaxRecords)
        return {};
    unsigned char entry[kTextEntry];
    for (std::uint32_t i = 0; i < t.count; ++i) {
        if (!src_.ReadAt(t.offset + std::uint64_t{i} * kTextEntry, entry, sizeof entry))
            return {};
        if (Le32(entry + 0x40) == id)
            return Utf16ToUtf8(entry, 0x40);
    }
    return {};
}

std::vector<WabContact> WabReader::Contacts() {
    std::vector<WabContact> out;
    const Table& index = tables_[0];
    const std::uint64_t size = src_.Size();
    std::uint32_t count = index.count;
    if (count > kMaxRecords || index.offset + std::uint64_t{count} * kIndexEntry > size) {
        AddProblem("the record index does not fit the file");
        if (index.offset >= size)
            return out;
        count = static_cast<std::uint32_t>(
            std::min<std::uint64_t>((size - index.offset) / kIndexEntry, kMaxRecords));
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        unsigned char entry[kIndexEntry];
        if (!src_.ReadAt(index.offset + std::uint64_t{i} * kIndexEntry, entry, sizeof entry))
            break;
        const std::uint32_t id = Le32(entry), offset = Le32(entry + 4);
        if (id == 0 && offset == 0)
            continue; // a free slot
        WabContact c;
        c.id = id;
        bool deleted = false;
        if (!ReadRecord(offset, c, deleted)) {
            const std::string name = NameOf(id);
            AddProblem("cannot read the address book entry " +
                       (name.empty() ? "number " + std::to_string(id) : "\"" + name + "\""));
            continue;
        }
        if (!deleted)
            out.push_back(std::move(c));
    }
    return out;
}

bool WabReader::ReadRecord(std::uint32_t offset, WabContact& out, bool& deleted) {
    const std::uint64_t size = src_.Size();
    unsigned char head[kRecordHeader];
    if (offset + std::uint64_t{kRecordHeader} > size || !src_.ReadAt(offset, head, sizeof head))
        return false;
    deleted = Le32(head) == 0;
    const std::uint32_t count = Le32(head + 12);
    const std::uint32_t dataLen = Le32(head + 28);
    const std::uint64_t tagsAt = offset + std::uint64_t{kRecordHeader};
    const std::uint64_t dataAt = tagsAt + std::uint64_t{count} * 4;
    if (count > kMaxProperties || dataLen > kMaxRecordData || dataAt + dataLen > size)
        return false;
    std::string data(dataLen, '\0');
    if (!src_.ReadAt(dataAt, data.data(), dataLen))
        return false;
    const auto* d = reinterpret_cast<const unsigned char*>(data.data());
    std::size_t at = 0;
    auto take = [&](std::uint32_t& v) {
        if (at + 4 > dataLen)
            return false;
        v = Le32(d + at);
        at += 4;
        return true;
    };
    auto text = [&](std::uint16_t type, const unsigned char* p, std::size_t n) {
        if (type == kPtUnicode)
            return Utf16ToUtf8(p, n);
        std::string s(reinterpret_cast<const char*>(p), n);
        return codec::FromAnsi(s.substr(0, s.find('\0')));
    };
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t tag = 0;
        if (!take(tag))
            return false;
        const std::uint16_t type = static_cast<std::uint16_t>(tag & 0xffff);
        const std::uint16_t id = static_cast<std::uint16_t>(tag >> 16);
        std::uint32_t len = 0;
        switch (type) {
        case kPtI2:
        case kPtLong:
        case kPtBoolean:
        case kPtObject:
        case kPtString8:
        case kPtUnicode:
        case kPtSystime:
        case kPtClsid:
        case kPtBinary: {
            if (!take(len) || len > dataLen - at)
                return false;
            const unsigned char* p = d + at;
            at += len;
            const bool isText = type == kPtUnicode || type == kPtString8;
            if (id == kObjectType && type == kPtLong && len >= 4)
                out.group = Le32(p) == kDistList;
            else if (!isText)
                break;
            else if (id == kDisplayName)
                out.displayName = text(type, p, len);
            else if (id == kEmailAddress)
                out.email = text(type, p, len);
            else if (id == kGivenName)
                out.givenName = text(type, p, len);
            else if (id == kSurname)
                out.surname = text(type, p, len);
            else if (id == kCompany)
                out.company = text(type, p, len);
            else if (id == kBusinessPhone)
                out.businessPhone = text(type, p, len);
            else if (id == kHomePhone)
                out.homePhone = text(type, p, len);
            else if (id == kMobilePhone)
                out.mobilePhone = text(type, p, len);
            else if (id == kComment)
                out.notes = text(type, p, len);
            break;
        }
        case kPtMvBinary:
        case kPtMvString8:
        case kPtMvUnicode: {
            std::uint32_t elements = 0;
            if (!take(elements) || !take(len) || len > dataLen - at)
                return false;
            const std::size_t end = at + len;
            std::size_t p = at;
            for (std::uint32_t e = 0; e < elements && p + 4 <= end; ++e) {
                const std::uint32_t n = Le32(d + p);
                p += 4;
                if (n > end - p)
                    break;
                if (id == kContactEmails && type != kPtMvBinary)
                    out.emails.push_back(text(static_cast<std::uint16_t>(type & 0xff), d + p, n));
                p += n;
            }
            at = end;
            break;
        }
        default:
            // A layout nobody has described: the rest of the record cannot be placed.
            problems_.size() < kMaxProblems
                ? problems_.push_back("an address book entry has a property of unknown form")
                : void();
            i = count;
            break;
        }
    }
    return true;
}

} // namespace mailstow::mailstore
