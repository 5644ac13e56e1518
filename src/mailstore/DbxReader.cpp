#include "mailstore/DbxReader.h"

#include "util/codec.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_set>

namespace mailstow::mailstore {

namespace {

constexpr std::uint8_t kMagic[4] = {0xcf, 0xad, 0x12, 0xfe};
constexpr std::uint8_t kClsidTail[12] = {0x66, 0xe3, 0xd1, 0x11, 0x9a, 0x4e,
                                         0x00, 0xc0, 0x4f, 0xa3, 0x09, 0xd4};
constexpr std::uint32_t kMessageClass = 0x6f74fdc5;
constexpr std::uint32_t kFolderClass = 0x6f74fdc6;
constexpr std::uint32_t kCountAt = 0xc4;
constexpr std::uint32_t kRootAt = 0xe4;
constexpr std::uint32_t kVersionAt = 0x14;
constexpr std::uint32_t kMaxEntries = 0x33;
constexpr std::size_t kMaxDepth = 64;
constexpr std::size_t kMaxNodes = 1u << 20;
constexpr std::size_t kMaxRecords = 1u << 24;
constexpr std::uint32_t kMaxInfoBody = 1u << 20;
constexpr std::uint32_t kMaxBlockBody = 1u << 16;
constexpr std::size_t kMaxProblems = 100;
constexpr std::size_t kMaxCandidates = 1u << 24;

std::uint32_t Le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::string Hex(std::uint64_t v) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    do {
        s.insert(s.begin(), digits[v & 15]);
        v >>= 4;
    } while (v);
    return "0x" + s;
}

// The start of an Internet message: a header field name and its colon.
bool LooksLikeHeader(const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n && p[i] > 0x20 && p[i] < 0x7f && p[i] != ':')
        ++i;
    return i > 0 && i < n && p[i] == ':';
}

} // namespace

const std::string* DbxFields::Find(std::uint8_t index) const {
    for (const auto& f : fields)
        if (f.first == index)
            return &f.second;
    return nullptr;
}

std::optional<std::uint32_t> DbxFields::Int(std::uint8_t index) const {
    const std::string* f = Find(index);
    if (!f || f->size() < 4)
        return std::nullopt;
    return Le32(reinterpret_cast<const unsigned char*>(f->data()));
}

std::optional<std::string> DbxFields::Text(std::uint8_t index) const {
    const std::string* f = Find(index);
    if (!f)
        return std::nullopt;
    return f->substr(0, f->find('\0'));
}

void DbxReader::AddProblem(std::string text) {
    if (problems_.size() < kMaxProblems)
        problems_.push_back(std::move(text));
    else if (problems_.size() == kMaxProblems)
        problems_.push_back("more problems were not listed");
}

bool DbxReader::ReadU32(std::uint64_t offset, std::uint32_t& value) {
    unsigned char b[4];
    if (!src_.ReadAt(offset, b, 4))
        return false;
    value = Le32(b);
    return true;
}

bool DbxReader::Open() {
    unsigned char head[0x20];
    if (!src_.ReadAt(0, head, sizeof head) || std::memcmp(head, kMagic, 4) != 0 ||
        std::memcmp(head + 8, kClsidTail, sizeof kClsidTail) != 0)
        return false;
    const std::uint32_t cls = Le32(head + 4);
    kind_ = cls == kMessageClass  ? DbxKind::Messages
            : cls == kFolderClass ? DbxKind::Folders
                                  : DbxKind::Other;
    version_ = Le32(head + kVersionAt);
    if (src_.Size() < kDbxHeaderSize) {
        AddProblem("the file ends inside its header");
        return true;
    }
    ReadU32(kCountAt, recordedCount_);
    ReadU32(kRootAt, root_);
    return true;
}

void DbxReader::ForEachRecord(const std::function<bool(std::uint32_t)>& visit) {
    if (root_ == 0)
        return;
    struct Frame {
        std::uint32_t child = 0;
        std::uint32_t count = 0;
        std::uint32_t pos = 0;
        bool leftDone = false;
        std::array<std::uint32_t, kMaxEntries * 3> entries{};
    };
    std::vector<Frame> stack;
    std::unordered_set<std::uint32_t> seen;
    std::size_t records = 0;
    const std::uint64_t size = src_.Size();

    auto push = [&](std::uint32_t node) {
        if (stack.size() >= kMaxDepth) {
            AddProblem("the index tree is deeper than " + std::to_string(kMaxDepth) +
                       " levels at " + Hex(node));
            return;
        }
        if (node < kDbxHeaderSize || node + std::uint64_t{kDbxNodeSize} > size) {
            AddProblem("an index node lies outside the file (" + Hex(node) + ")");
            return;
        }
        if (seen.size() >= kMaxNodes || !seen.insert(node).second) {
            AddProblem("the index tree meets node " + Hex(node) + " twice");
            return;
        }
        unsigned char buf[kDbxNodeSize];
        if (!src_.ReadAt(node, buf, sizeof buf)) {
            AddProblem("cannot read the index node at " + Hex(node));
            return;
        }
        if (Le32(buf) != node) {
            AddProblem("no index node at " + Hex(node));
            return;
        }
        Frame f;
        f.child = Le32(buf + 8);
        f.count = buf[0x11];
        if (f.count > kMaxEntries) {
            AddProblem("the index node at " + Hex(node) + " claims too many entries");
            f.count = kMaxEntries;
        }
        for (std::uint32_t i = 0; i < f.count * 3; ++i)
            f.entries[i] = Le32(buf + 0x18 + 4 * i);
        stack.push_back(f);
    };

    push(root_);
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (!f.leftDone) {
            f.leftDone = true;
            if (f.child)
                push(f.child);
            continue;
        }
        if (f.pos >= f.count) {
            stack.pop_back();
            continue;
        }
        const std::uint32_t value = f.entries[f.pos * 3];
        const std::uint32_t child = f.entries[f.pos * 3 + 1];
        ++f.pos;
        if (++records > kMaxRecords) {
            AddProblem("the index holds more records than can be read");
            return;
        }
        if (!visit(value))
            return;
        if (child)
            push(child);
    }
}

std::optional<DbxFields> DbxReader::ReadFields(std::uint32_t record) {
    const std::uint64_t size = src_.Size();
    unsigned char head[12];
    if (record + std::uint64_t{12} > size || !src_.ReadAt(record, head, sizeof head) ||
        Le32(head) != record) {
        AddProblem("no info record at " + Hex(record));
        return std::nullopt;
    }
    const std::uint32_t bodyLen = Le32(head + 4);
    const std::uint32_t count = head[10];
    if (bodyLen > kMaxInfoBody || record + std::uint64_t{12} + bodyLen > size ||
        count * 4u > bodyLen) {
        AddProblem("the info record at " + Hex(record) + " does not fit the file");
        return std::nullopt;
    }
    std::string body(bodyLen, '\0');
    if (!src_.ReadAt(record + 12u, body.data(), bodyLen)) {
        AddProblem("cannot read the info record at " + Hex(record));
        return std::nullopt;
    }
    const auto* b = reinterpret_cast<const unsigned char*>(body.data());
    const std::uint32_t dataStart = count * 4;
    DbxFields out;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t idx = b[i * 4] & 0x7f;
        const std::uint32_t value = Le32(b + i * 4) >> 8;
        if (b[i * 4] & 0x80) {
            std::string v(4, '\0');
            for (int k = 0; k < 3; ++k)
                v[static_cast<size_t>(k)] = static_cast<char>(b[i * 4 + 1 + k]);
            out.fields.emplace_back(idx, v);
            continue;
        }
        const std::uint64_t start = std::uint64_t{dataStart} + value;
        if (start > bodyLen) {
            AddProblem("field " + Hex(idx) + " of the record at " + Hex(record) +
                       " lies outside it");
            continue;
        }
        std::uint64_t end = bodyLen;
        for (std::uint32_t j = 0; j < count; ++j) {
            if (b[j * 4] & 0x80)
                continue;
            const std::uint64_t other = std::uint64_t{dataStart} + (Le32(b + j * 4) >> 8);
            if (other > start && other < end)
                end = other;
        }
        out.fields.emplace_back(idx, body.substr(start, end - start));
    }
    return out;
}

std::vector<DbxMessage> DbxReader::Messages() {
    std::vector<DbxMessage> out;
    ForEachRecord([&](std::uint32_t record) {
        auto fields = ReadFields(record);
        if (!fields)
            return true;
        DbxMessage m;
        m.record = record;
        m.index = fields->Int(0x00).value_or(0);
        m.flags = fields->Int(0x01).value_or(0);
        const auto first = fields->Int(0x04);
        if (!first) {
            AddProblem("the info record at " + Hex(record) + " names no message text");
            return true;
        }
        m.firstBlock = *first;
        for (std::uint8_t at : {std::uint8_t{0x12}, std::uint8_t{0x02}}) {
            const std::string* t = fields->Find(at);
            if (!t || t->size() < 8)
                continue;
            std::uint64_t ft = 0;
            for (int k = 7; k >= 0; --k)
                ft = ft << 8 | static_cast<unsigned char>((*t)[static_cast<size_t>(k)]);
            // FILETIME counts 100 ns from 1601.
            constexpr std::uint64_t kEpoch = 116444736000000000ull;
            if (ft > kEpoch) {
                m.unixTime = static_cast<std::int64_t>((ft - kEpoch) / 10000000ull);
                break;
            }
        }
        out.push_back(m);
        return true;
    });
    if (recordedCount_ != out.size())
        AddProblem("the header counts " + std::to_string(recordedCount_) +
                   " messages; the index gave " + std::to_string(out.size()));
    return out;
}

std::vector<DbxFolder> DbxReader::Folders() {
    std::vector<DbxFolder> out;
    ForEachRecord([&](std::uint32_t record) {
        auto fields = ReadFields(record);
        if (!fields)
            return true;
        DbxFolder f;
        const auto id = fields->Int(0x00);
        if (!id) {
            AddProblem("the folder record at " + Hex(record) + " has no number");
            return true;
        }
        f.id = *id;
        f.parent = fields->Int(0x01).value_or(0xffffffffu);
        f.name = codec::FromAnsi(fields->Text(0x02).value_or(""));
        f.file = codec::FromAnsi(fields->Text(0x03).value_or(""));
        out.push_back(std::move(f));
        return true;
    });
    return out;
}

bool DbxReader::ReadMessage(std::uint32_t firstBlock,
                            const std::function<bool(const char*, std::size_t)>& sink,
                            std::vector<std::uint32_t>* blocks) {
    const std::uint64_t size = src_.Size();
    std::unordered_set<std::uint32_t> seen;
    std::vector<char> buf;
    std::uint32_t at = firstBlock;
    while (at != 0) {
        if (at < kDbxHeaderSize || at + std::uint64_t{kDbxBlockHeader} > size) {
            AddProblem("a message block lies outside the file (" + Hex(at) + ")");
            return false;
        }
        if (!seen.insert(at).second) {
            AddProblem("the message blocks loop back to " + Hex(at));
            return false;
        }
        unsigned char head[kDbxBlockHeader];
        if (!src_.ReadAt(at, head, sizeof head) || Le32(head) != at) {
            AddProblem("no message block at " + Hex(at));
            return false;
        }
        const std::uint32_t bodyLen = Le32(head + 4);
        const std::uint32_t segLen = Le32(head + 8);
        if (segLen > bodyLen || bodyLen > kMaxBlockBody ||
            at + std::uint64_t{kDbxBlockHeader} + segLen > size) {
            AddProblem("the message block at " + Hex(at) + " does not fit the file");
            return false;
        }
        buf.resize(segLen);
        if (segLen && !src_.ReadAt(at + kDbxBlockHeader, buf.data(), segLen)) {
            AddProblem("cannot read the message block at " + Hex(at));
            return false;
        }
        if (blocks)
            blocks->push_back(at);
        if (segLen && !sink(buf.data(), segLen))
            return false;
        at = Le32(head + 12);
    }
    return true;
}

std::vector<std::uint32_t>
DbxReader::FindUnreachedChains(const std::vector<std::uint32_t>& reached) {
    struct Block {
        std::uint32_t at, next;
    };
    std::vector<Block> blocks;
    const std::uint64_t size = std::min<std::uint64_t>(src_.Size(), 0xffffffffu);
    constexpr std::size_t kChunk = 1u << 20;
    std::vector<unsigned char> buf(kChunk + kDbxBlockHeader);
    for (std::uint64_t base = kDbxHeaderSize & ~3u; base + kDbxBlockHeader <= size;
         base += kChunk) {
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>(kChunk + kDbxBlockHeader, size - base));
        if (!src_.ReadAt(base, buf.data(), want)) {
            AddProblem("cannot read the file at " + Hex(base) + " while looking for messages");
            break;
        }
        for (std::size_t i = 0; i + kDbxBlockHeader <= want && i < kChunk; i += 4) {
            const unsigned char* p = buf.data() + i;
            const std::uint64_t at = base + i;
            if (Le32(p) != at || Le32(p + 4) != kDbxBlockBody)
                continue;
            const std::uint32_t seg = Le32(p + 8), next = Le32(p + 12);
            if (seg == 0 || seg > kDbxBlockBody || at + kDbxBlockHeader + seg > size)
                continue;
            if (next != 0 && (next % 4 != 0 || next < kDbxHeaderSize || next + 16ull > size))
                continue;
            if (blocks.size() >= kMaxCandidates) {
                AddProblem("too many message blocks to look through");
                base = size;
                break;
            }
            blocks.push_back({static_cast<std::uint32_t>(at), next});
        }
    }
    auto find = [&](std::uint32_t at) -> std::ptrdiff_t {
        auto it = std::lower_bound(blocks.begin(), blocks.end(), at,
                                   [](const Block& b, std::uint32_t v) { return b.at < v; });
        return it != blocks.end() && it->at == at ? it - blocks.begin() : -1;
    };
    auto isReached = [&](std::uint32_t at) {
        return std::binary_search(reached.begin(), reached.end(), at);
    };
    std::vector<std::uint32_t> referenced;
    referenced.reserve(blocks.size());
    for (const Block& b : blocks)
        if (b.next)
            referenced.push_back(b.next);
    std::sort(referenced.begin(), referenced.end());
    std::vector<bool> used(blocks.size(), false);
    std::vector<std::uint32_t> heads;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const std::uint32_t at = blocks[i].at;
        if (used[i] || isReached(at) ||
            std::binary_search(referenced.begin(), referenced.end(), at))
            continue;
        unsigned char start[64];
        const std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>(sizeof start, size - (at + kDbxBlockHeader)));
        if (!src_.ReadAt(at + kDbxBlockHeader, start, n) || !LooksLikeHeader(start, n))
            continue;
        // Each block belongs to one chain: a chain that runs into a block already
        // taken, or into one an indexed message holds, stops there.
        std::ptrdiff_t k = static_cast<std::ptrdiff_t>(i);
        while (k >= 0 && !used[static_cast<size_t>(k)]) {
            used[static_cast<size_t>(k)] = true;
            const std::uint32_t next = blocks[static_cast<size_t>(k)].next;
            if (next == 0 || isReached(next))
                break;
            k = find(next);
        }
        heads.push_back(at);
    }
    return heads;
}

} // namespace mailstow::mailstore
