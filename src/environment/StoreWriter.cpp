#include "environment/StoreWriter.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

namespace mailstow::storewriter {

namespace {

constexpr std::uint32_t kHeader = 0x24bc;
constexpr std::uint32_t kNode = 0x27c;
constexpr std::uint32_t kMaxEntries = 0x33;

void Put32(std::string& s, std::size_t at, std::uint32_t v) {
    if (s.size() < at + 4)
        s.resize(at + 4, '\0');
    for (int i = 0; i < 4; ++i)
        s[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
}

std::string Le32(std::uint32_t v) {
    std::string s;
    Put32(s, 0, v);
    return s;
}

std::string Header(bool folders) {
    std::string h(kHeader, '\0');
    const unsigned char start[] = {
        0xcf, 0xad, 0x12, 0xfe, static_cast<unsigned char>(folders ? 0xc6 : 0xc5),
        0xfd, 0x74, 0x6f, 0x66, 0xe3,
        0xd1, 0x11, 0x9a, 0x4e, 0x00,
        0xc0, 0x4f, 0xa3, 0x09, 0xd4,
        0x05, 0x00, 0x00, 0x00, 0x05,
        0x00, 0x00, 0x00};
    std::memcpy(h.data(), start, sizeof start);
    return h;
}

// An info record: fields as (index, bytes), or a direct value when bytes is empty.
std::uint32_t
AddInfo(std::string& file,
        std::vector<std::pair<std::uint8_t, std::pair<std::uint32_t, std::string>>> fields) {
    std::sort(fields.begin(), fields.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string index, data;
    for (const auto& [idx, f] : fields) {
        const auto& [value, bytes] = f;
        if (bytes.empty()) {
            index += static_cast<char>(idx | 0x80);
            index += Le32(value).substr(0, 3);
        } else {
            index += static_cast<char>(idx);
            index += Le32(static_cast<std::uint32_t>(data.size())).substr(0, 3);
            data += bytes;
        }
    }
    std::string body = index + data;
    while (body.size() % 4)
        body += '\0';
    const auto at = static_cast<std::uint32_t>(file.size());
    std::string rec = Le32(at) + Le32(static_cast<std::uint32_t>(body.size()));
    rec += std::string(2, '\0');
    rec += static_cast<char>(fields.size());
    rec += '\1';
    file += rec + body;
    return at;
}

// A tree over values, bottom up; fills layout's nodes, returns the root.
std::uint32_t AddTree(std::string& file, const std::vector<std::uint32_t>& values,
                      std::vector<std::uint32_t>& nodes) {
    std::function<std::uint32_t(std::size_t, std::size_t, std::uint32_t, std::uint8_t)> build =
        [&](std::size_t from, std::size_t to, std::uint32_t parent,
            std::uint8_t id) -> std::uint32_t {
        const std::size_t n = to - from;
        const auto at = static_cast<std::uint32_t>(file.size());
        file.resize(file.size() + kNode, '\0');
        nodes.push_back(at);
        std::string node(kNode, '\0');
        Put32(node, 0, at);
        Put32(node, 0xc, parent);
        node[0x10] = static_cast<char>(id);
        std::size_t pos = from;
        std::size_t g = n <= kMaxEntries ? 0 : (n - kMaxEntries + kMaxEntries) / (kMaxEntries + 1);
        if (g * (kMaxEntries + 1) + kMaxEntries < n)
            ++g;
        if (g) {
            const std::size_t end = std::min(to, pos + g);
            Put32(node, 8, build(pos, end, at, 0));
            Put32(node, 0x14, static_cast<std::uint32_t>(end - pos));
            pos = end;
        }
        std::uint8_t entries = 0;
        while (pos < to && entries < kMaxEntries) {
            const std::size_t e = 0x18 + 12u * entries;
            Put32(node, e, values[pos++]);
            if (g && pos < to) {
                const std::size_t end = std::min(to, pos + g);
                Put32(node, e + 4, build(pos, end, at, static_cast<std::uint8_t>(entries + 1)));
                Put32(node, e + 8, static_cast<std::uint32_t>(end - pos));
                pos = end;
            }
            ++entries;
        }
        node[0x11] = static_cast<char>(entries);
        std::memcpy(file.data() + at, node.data(), kNode);
        return at;
    };
    if (values.empty())
        return 0;
    return build(0, values.size(), 0, 0);
}

std::string FileTime(std::uint64_t unixTime) {
    const std::uint64_t ft = unixTime * 10000000ull + 116444736000000000ull;
    return Le32(static_cast<std::uint32_t>(ft)) + Le32(static_cast<std::uint32_t>(ft >> 32));
}

} // namespace

std::string MakeMessageDbx(const std::vector<Message>& messages, Layout* layout) {
    std::string file = Header(false);
    Layout local;
    Layout& out = layout ? *layout : local;
    std::vector<std::uint32_t> values;
    std::uint32_t index = 0;
    for (const Message& m : messages) {
        ++index;
        const std::size_t blocks = std::max<std::size_t>(1, (m.bytes.size() + 0x1ff) / 0x200);
        const auto first = static_cast<std::uint32_t>(file.size());
        for (std::size_t b = 0; b < blocks; ++b) {
            const auto at = static_cast<std::uint32_t>(file.size());
            const std::string seg = m.bytes.substr(b * 0x200, 0x200);
            std::string block = Le32(at) + Le32(0x200) +
                                Le32(static_cast<std::uint32_t>(seg.size())) +
                                Le32(b + 1 < blocks ? at + 0x210 : 0);
            block += seg;
            block.resize(0x210, '\0');
            file += block;
        }
        out.firstBlocks.push_back(first);
        if (m.deleted)
            continue;
        const std::uint64_t when = m.unixTime ? m.unixTime : 1000000000ull + index * 60ull;
        const std::uint32_t record = AddInfo(
            file, {{0x00, {index, ""}},
                   {0x01, {m.read ? 0x81u : 0x01u, ""}},
                   {0x02, {0, FileTime(when)}},
                   {0x04, {0, Le32(first)}},
                   {0x07, {0, "<" + std::to_string(index) + "@test>" + std::string(1, '\0')}},
                   {0x08, {0, m.subject + std::string(1, '\0')}},
                   {0x0d, {0, m.sender + std::string(1, '\0')}},
                   {0x0e, {0, m.senderAddress + std::string(1, '\0')}},
                   {0x12, {0, FileTime(when)}}});
        out.records.push_back(record);
        values.push_back(record);
    }
    const std::uint32_t root = AddTree(file, values, out.nodes);
    Put32(file, 0xc4, static_cast<std::uint32_t>(values.size()));
    Put32(file, 0xe4, root);
    Put32(file, 0x7c, static_cast<std::uint32_t>(file.size()));
    return file;
}

std::string MakeFoldersDbx(const std::vector<Folder>& folders) {
    std::string file = Header(true);
    std::vector<std::uint32_t> values;
    for (const Folder& f : folders) {
        std::vector<std::pair<std::uint8_t, std::pair<std::uint32_t, std::string>>> fields{
            {0x00, {f.id, ""}},
            {0x01, {0, Le32(f.parent)}},
            {0x02, {0, f.name + std::string(1, '\0')}}};
        if (!f.file.empty())
            fields.push_back({0x03, {0, f.file + std::string(1, '\0')}});
        values.push_back(AddInfo(file, fields));
    }
    std::vector<std::uint32_t> nodes;
    const std::uint32_t root = AddTree(file, values, nodes);
    Put32(file, 0xc4, static_cast<std::uint32_t>(values.size()));
    Put32(file, 0xe4, root);
    Put32(file, 0x7c, static_cast<std::uint32_t>(file.size()));
    return file;
}

namespace {

std::string Utf16(const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        char32_t cp = c;
        std::size_t n = 1;
        if (c >= 0xf0) {
            cp = c & 0x07;
            n = 4;
        } else if (c >= 0xe0) {
            cp = c & 0x0f;
            n = 3;
        } else if (c >= 0xc0) {
            cp = c & 0x1f;
            n = 2;
        }
        for (std::size_t k = 1; k < n && i + k < utf8.size(); ++k)
            cp = cp << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3f);
        i += n;
        auto unit = [&](char32_t u) {
            out += static_cast<char>(u & 0xff);
            out += static_cast<char>(u >> 8);
        };
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xd800 + (cp >> 10));
            unit(0xdc00 + (cp & 0x3ff));
        } else {
            unit(cp);
        }
    }
    return out;
}

} // namespace

Contact MakeContact(std::string displayName, std::string givenName, std::string surname,
                    std::string email) {
    Contact c;
    c.displayName = std::move(displayName);
    c.givenName = std::move(givenName);
    c.surname = std::move(surname);
    c.email = std::move(email);
    return c;
}

std::string MakeWab(const std::vector<Contact>& contacts) {
    const std::uint32_t n = static_cast<std::uint32_t>(contacts.size());
    std::string file(0x18 + 6 * 16, '\0');
    const unsigned char magic[16] = {0x9c, 0xcb, 0xcb, 0x8d, 0x13, 0x75, 0xd2, 0x11,
                                     0x91, 0x58, 0x00, 0xc0, 0x4f, 0x79, 0x56, 0xa4};
    std::memcpy(file.data(), magic, 16);
    Put32(file, 0x10, n);
    Put32(file, 0x14, n);
    // Index, then display, last, first names and addresses, then an empty table.
    const std::uint32_t types[6] = {0xfa0, 0x84d0, 0x84d0, 0x84d0, 0x84d0, 0x84d0};
    const std::uint32_t sizes[6] = {8, 0x44, 0x44, 0x44, 0x44, 0x44};
    std::uint32_t tableAt[6];
    for (int t = 0; t < 6; ++t) {
        tableAt[t] = static_cast<std::uint32_t>(file.size());
        const std::uint32_t count = t == 5 ? 0 : n;
        Put32(file, 0x18 + 16u * t, types[t]);
        Put32(file, 0x18 + 16u * t + 4, sizes[t]);
        Put32(file, 0x18 + 16u * t + 8, tableAt[t]);
        Put32(file, 0x18 + 16u * t + 12, count);
        file.resize(file.size() + static_cast<size_t>(sizes[t]) * count, '\0');
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        const Contact& c = contacts[i];
        const std::uint32_t id = i + 1;
        const auto at = static_cast<std::uint32_t>(file.size());
        Put32(file, tableAt[0] + 8 * i, id);
        Put32(file, tableAt[0] + 8 * i + 4, at);
        const std::string* texts[4] = {&c.displayName, &c.surname, &c.givenName, &c.email};
        for (int t = 0; t < 4; ++t) {
            std::string u = Utf16(*texts[t]).substr(0, 62);
            std::memcpy(file.data() + tableAt[t + 1] + 0x44 * i, u.data(), u.size());
            Put32(file, tableAt[t + 1] + 0x44 * i + 0x40, id);
        }
        std::vector<std::uint32_t> tags;
        std::string data;
        auto text = [&](std::uint16_t prop, const std::string& v) {
            if (v.empty())
                return;
            const std::uint32_t tag = static_cast<std::uint32_t>(prop) << 16 | 0x001f;
            const std::string u = Utf16(v) + std::string(2, '\0');
            tags.push_back(tag);
            data += Le32(tag) + Le32(static_cast<std::uint32_t>(u.size())) + u;
        };
        const std::uint32_t objTag = 0x0ffe0003;
        tags.push_back(objTag);
        data += Le32(objTag) + Le32(4) + Le32(c.group ? 8 : 6);
        text(0x3001, c.displayName);
        text(0x3a06, c.givenName);
        text(0x3a11, c.surname);
        text(0x3003, c.email);
        text(0x3a16, c.company);
        text(0x3a08, c.phone);
        text(0x3004, c.notes);
        if (!c.emails.empty()) {
            const std::uint32_t tag = 0x3a56101f;
            std::string elems;
            for (const std::string& e : c.emails) {
                const std::string u = Utf16(e) + std::string(2, '\0');
                elems += Le32(static_cast<std::uint32_t>(u.size())) + u;
            }
            tags.push_back(tag);
            data += Le32(tag) + Le32(static_cast<std::uint32_t>(c.emails.size())) +
                    Le32(static_cast<std::uint32_t>(elems.size())) + elems;
        }
        std::string head;
        for (std::uint32_t v :
             {c.deleted ? 0u : 1u, 1u, id, static_cast<std::uint32_t>(tags.size()), 0x20u, 0u, 0u,
              static_cast<std::uint32_t>(data.size())})
            head += Le32(v);
        for (std::uint32_t t : tags)
            head += Le32(t);
        file += head + data;
    }
    return file;
}

} // namespace mailstow::storewriter
