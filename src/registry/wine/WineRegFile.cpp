/*
 * Reads Wine's registry text into a tree of keys and values and writes such a tree back as text.
 * ParseWineRegFile splits the text into lines, builds the tree from the key lines and hands value
 * lines to ParseWineValueLine; WriteWineRegFile walks the tree and lets FormatWineValue produce
 * the value lines. ParseString and DumpString are the two halves of the string escaping and must
 * be changed together. Names are compared by their folded case, and subkeys must stay sorted that
 * way, because the lookups in WineKey search by halves.
 */
#include "registry/wine/WineRegFile.h"

#include "registry/backend_calls.h"
#include "util/Error.h"
#include "util/codec.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <unordered_map>
#include <utility>

namespace mailstow::reg::wine {

namespace {

using codec::AppendUtf16;
using codec::BytesToUtf16;
using codec::FoldCase;
using codec::Utf16ToBytes;
using codec::Utf16ToUtf8;
using codec::Utf8ToUtf16;

constexpr std::string_view kMagic = "WINE REGISTRY Version 2";

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a character that IsHex has accepted; anything else gives a meaningless number.
unsigned HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned>(c - 'a' + 10);
    return static_cast<unsigned>(c - 'A' + 10);
}

// One UTF-8 character at s[i]; a byte that begins none stands for itself (Latin-1).
char32_t NextUtf8(std::string_view s, std::size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte tells the length; 0 marks a byte that cannot begin a character, such as a
    // stray continuation byte.
    std::size_t n = b < 0x80             ? 1
                    : (b & 0xE0) == 0xC0 ? 2
                    : (b & 0xF0) == 0xE0 ? 3
                    : (b & 0xF8) == 0xF0 ? 4
                                         : 0;
    if (n > 1 && i + n <= s.size()) {
        // The mask leaves the lead byte's payload: for n = 2 it is 0x1F, so C3 A9 gives 3, then (3
        // << 6) | 0x29 = 0xE9.
        char32_t c = b & (0x7F >> n);
        bool ok = true;
        for (std::size_t k = 1; k < n && ok; ++k) {
            const auto cb = static_cast<unsigned char>(s[i + k]);
            ok = (cb & 0xC0) == 0x80;
            c = (c << 6) | (cb & 0x3F);
        }
        // A character coded in more bytes than it needs is refused, as are surrogates and values
        // past 0x10FFFF; its bytes are then read singly.
        const bool overlong =
            (n == 2 && c < 0x80) || (n == 3 && c < 0x800) || (n == 4 && c < 0x10000);
        if (ok && !overlong && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF)) {
            i += n;
            return c;
        }
    }
    // Just one byte is used up, so the bytes after it get their own chance to begin a character.
    ++i;
    return b;
}

// Wine's string escapes, read up to endChar; pos is left after it. False when the
// text ends first.
bool ParseString(std::string_view s, std::size_t& pos, char endChar, std::u16string& out) {
    out.clear();
    while (pos < s.size() && s[pos] != endChar) {
        if (s[pos] != '\\') {
            AppendUtf16(out, NextUtf8(s, pos));
            continue;
        }
        // A backslash as the very last character has nothing to escape, so the string counts as
        // unfinished.
        if (++pos >= s.size())
            return false;
        const char c = s[pos];
        switch (c) {
        case 'a':
            out.push_back(u'\a');
            ++pos;
            continue;
        case 'b':
            out.push_back(u'\b');
            ++pos;
            continue;
        case 'e':
            out.push_back(u'\x1b');
            ++pos;
            continue;
        case 'f':
            out.push_back(u'\f');
            ++pos;
            continue;
        case 'n':
            out.push_back(u'\n');
            ++pos;
            continue;
        case 'r':
            out.push_back(u'\r');
            ++pos;
            continue;
        case 't':
            out.push_back(u'\t');
            ++pos;
            continue;
        case 'v':
            out.push_back(u'\v');
            ++pos;
            continue;
        case 'x': {
            ++pos;
            // Without a hex digit after it, "\x" stands for the letter x.
            if (pos >= s.size() || !IsHex(s[pos])) {
                out.push_back(u'x');
                continue;
            }
            unsigned v = 0;
            // At most four digits, one UTF-16 unit; a character beyond 0xFFFF comes as two such
            // escapes in a row.
            for (int k = 0; k < 4 && pos < s.size() && IsHex(s[pos]); ++k)
                v = v * 16 + HexDigit(s[pos++]);
            out.push_back(static_cast<char16_t>(v));
            continue;
        }
        default:
            // Up to three octal digits, so "\0" is a NUL and "\101" is "A".
            if (c >= '0' && c <= '7') {
                unsigned v = 0;
                for (int k = 0; k < 3 && pos < s.size() && s[pos] >= '0' && s[pos] <= '7'; ++k)
                    v = v * 8 + static_cast<unsigned>(s[pos++] - '0');
                out.push_back(static_cast<char16_t>(v));
                continue;
            }
            // Any other escaped character stands for itself; this is how a backslash, a quote or a
            // bracket gets into a string.
            AppendUtf16(out, NextUtf8(s, pos));
            continue;
        }
    }
    if (pos >= s.size())
        return false;
    ++pos;
    return true;
}

// Wine's dump_strW: ASCII as it stands, the rest escaped, so the file is ASCII.
void DumpString(std::u16string_view str, std::string& out, const char escape[2]) {
    // Indexed by the control character's code: a letter is what follows the backslash, a dot means
    // there is no short form and the code is written in octal. The letters must match the cases in
    // ParseString.
    static const char kEscapes[33] = ".......abtnvfr.............e....";
    char buf[16];
    for (std::size_t i = 0; i < str.size(); ++i) {
        const char16_t c = str[i];
        const bool more = i + 1 < str.size();
        if (c > 127) {
            // ParseString takes up to four hex digits, so a following hex digit would be
            // swallowed. U+00E9 before "a" is therefore written "\x00e9a", but before "z" just
            // "\xe9z".
            const char16_t n = more ? str[i + 1] : 0;
            const bool hexNext = more && n < 128 && IsHex(static_cast<char>(n));
            std::snprintf(buf, sizeof buf, hexNext ? "\\x%04x" : "\\x%x", static_cast<unsigned>(c));
            out += buf;
            continue;
        }
        if (c < 32) {
            // A NUL at the very end is the terminator and is left out; ParseWineValueLine adds it
            // again. NULs further in are written.
            if (c == 0 && !more)
                continue;
            if (kEscapes[c] != '.') {
                out += '\\';
                out += kEscapes[c];
            } else {
                // The same care in octal: code 1 before "5" becomes "\0015", since "\15" would
                // read back as a carriage return.
                const bool octalNext = more && str[i + 1] >= u'0' && str[i + 1] <= u'7';
                std::snprintf(buf, sizeof buf, octalNext ? "\\%03o" : "\\%o",
                              static_cast<unsigned>(c));
                out += buf;
            }
            continue;
        }
        const char a = static_cast<char>(c);
        if (a == '\\' || a == escape[0] || a == escape[1])
            out += '\\';
        out += a;
    }
}

// The current time in FILETIME ticks, exact to the second only.
std::uint64_t Now() {
    return static_cast<std::uint64_t>(std::time(nullptr)) * 10000000ull + kTicks1601To1970;
}

void SkipBlanks(std::string_view s, std::size_t& pos) {
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t'))
        ++pos;
}

bool OnlyBlanksFrom(std::string_view s, std::size_t pos) {
    SkipBlanks(s, pos);
    return pos == s.size();
}

// Stops after maxDigits and leaves further digits at pos, where the caller's next check meets
// them: nine digits after "dword:" fail that way. False when there is no digit at all.
bool ParseHexNumber(std::string_view s, std::size_t& pos, std::uint64_t& v, int maxDigits) {
    const std::size_t start = pos;
    v = 0;
    while (pos < s.size() && IsHex(s[pos]) && static_cast<int>(pos - start) < maxDigits)
        v = v * 16 + HexDigit(s[pos++]);
    return pos > start;
}

// Reads bytes of one or two hex digits separated by commas. An empty list is valid and gives empty
// data, and so is a comma at the end. After false, data may hold the bytes read so far.
bool ParseHexBytes(std::string_view s, std::size_t pos, std::string& data) {
    data.clear();
    for (;;) {
        SkipBlanks(s, pos);
        if (pos >= s.size())
            return true;
        std::uint64_t b = 0;
        if (!ParseHexNumber(s, pos, b, 2))
            return false;
        data.push_back(static_cast<char>(b));
        SkipBlanks(s, pos);
        if (pos >= s.size())
            return true;
        if (s[pos++] != ',')
            return false;
    }
}

// Writes one key's block: a blank line, the key line, its time, its extra lines, then its values.
// An empty path gives "[]", the root.
void WriteKey(const WineKey& key, const std::u16string& path, std::string& out) {
    out += "\n[";
    std::size_t start = 0;
    for (; !path.empty();) {
        // For the last part sep is npos, and sep - start is still large enough to take the rest of
        // the path.
        const std::size_t sep = path.find(u'\\', start);
        DumpString(std::u16string_view(path).substr(start, sep - start), out, "[]");
        if (sep == std::u16string::npos)
            break;
        // The backslash is also the escape character, so the separator is written doubled;
        // ParseString makes it single again.
        out += "\\\\";
        start = sep + 1;
    }
    char buf[64];
    // The seconds as read win over those computed from modified, so code that changes a key has to
    // reset them along with modified. The low half of the time is padded to eight digits: halves
    // 0x1DA0000 and 5 give "1da000000000005", where "1da00005" would be another number.
    std::snprintf(buf, sizeof buf, "] %u\n#time=%x%08x\n",
                  key.seconds
                      ? *key.seconds
                      : static_cast<unsigned>((key.modified - kTicks1601To1970) / 10000000ull),
                  static_cast<unsigned>(key.modified >> 32),
                  static_cast<unsigned>(key.modified & 0xFFFFFFFFu));
    out += buf;
    for (const auto& e : key.extras)
        out += e + "\n";
    for (const auto& v : key.values)
        out += FormatWineValue(v);
}

// Wine writes a key of its own only when it has values, no subkeys, a class or is
// a link; the others appear in their subkeys' paths.
bool WrittenAlone(const WineKey& key) {
    return !key.values.empty() || key.subkeys.empty() || !key.extras.empty();
}

// Goes down the tree with one shared path buffer: each subkey's name is added, its block and then
// its own subkeys are written, and the path is cut back to mark. It recurses once per level, and
// the parser's depth limit bounds that for trees read from a file.
void WriteKeys(const WineKey& key, std::u16string& path, std::string& out) {
    const std::size_t mark = path.size();
    for (const auto& sub : key.subkeys) {
        if (!path.empty())
            path += u'\\';
        path += sub->name;
        if (WrittenAlone(*sub))
            WriteKey(*sub, path, out);
        WriteKeys(*sub, path, out);
        path.resize(mark);
    }
}

[[noreturn]] void Damaged(const std::string& what, std::size_t line, const std::string& why) {
    throw Error(errnum::kRegistryIoFailed, "WineRegistry",
                what + ", line " + std::to_string(line) + ": " + why);
}

} // namespace

WineKey::~WineKey() {
    std::vector<std::shared_ptr<WineKey>> doomed = std::move(subkeys);
    while (!doomed.empty()) {
        // Moved out of the list, not copied, so that a use count of 1 really means that nothing
        // else holds the key.
        std::shared_ptr<WineKey> key = std::move(doomed.back());
        doomed.pop_back();
        // A key a handle still holds keeps its subkeys for that handle.
        if (key.use_count() == 1) {
            for (auto& sub : key->subkeys)
                doomed.push_back(std::move(sub));
            // The key now dies with an empty list at the end of this round, so its own destructor
            // has nothing to go down into.
            key->subkeys.clear();
        }
    }
}

// The plain pointer does not keep the key alive; use SharedSubkey where the key may be removed
// meanwhile.
WineKey* WineKey::FindSubkey(std::u16string_view n) const {
    return SharedSubkey(n).get();
}

// Halves its way through subkeys, which works only while they are sorted by folded name. Returns
// null when there is no such key.
std::shared_ptr<WineKey> WineKey::SharedSubkey(std::u16string_view n) const {
    const std::u16string fold = FoldCase(n);
    auto it = std::lower_bound(subkeys.begin(), subkeys.end(), fold,
                               [](const std::shared_ptr<WineKey>& k, const std::u16string& f) {
                                   return FoldCase(k->name) < f;
                               });
    if (it != subkeys.end() && FoldCase((*it)->name) == fold)
        return *it;
    return nullptr;
}

// Inserts at the place the search found, which keeps the order the lookups need. An existing key
// is returned as it is, with its own spelling and time; now applies only to a new one. The
// parent's time is left to the caller.
WineKey& WineKey::AddSubkey(std::u16string_view n, std::uint64_t now, bool* created) {
    const std::u16string fold = FoldCase(n);
    auto it = std::lower_bound(subkeys.begin(), subkeys.end(), fold,
                               [](const std::shared_ptr<WineKey>& k, const std::u16string& f) {
                                   return FoldCase(k->name) < f;
                               });
    if (created)
        *created = false;
    if (it != subkeys.end() && FoldCase((*it)->name) == fold)
        return **it;
    auto key = std::make_shared<WineKey>();
    key->name = std::u16string(n);
    key->modified = now;
    if (created)
        *created = true;
    return **subkeys.insert(it, std::move(key));
}

// Marks the key before dropping it, so that a handle still holding it can tell. The mark is set on
// this key alone, not on its subkeys.
bool WineKey::RemoveSubkey(std::u16string_view n) {
    const std::u16string fold = FoldCase(n);
    for (auto it = subkeys.begin(); it != subkeys.end(); ++it)
        if (FoldCase((*it)->name) == fold) {
            (*it)->deleted = true;
            subkeys.erase(it);
            return true;
        }
    return false;
}

// The pointer leads into the values vector and is good only until values are added or removed.
// Values keep their order of arrival, so the search goes through them one by one.
WineValue* WineKey::FindValue(std::u16string_view n) {
    const std::u16string fold = FoldCase(n);
    for (auto& v : values)
        if (FoldCase(v.name) == fold)
            return &v;
    return nullptr;
}

// Reads the name, then chooses by what follows "=": a quoted text, "str(type):", "dword:", "hex:"
// or "hex(type):". When it returns false, value may already be partly filled and should be thrown
// away.
bool ParseWineValueLine(std::string_view s, WineValue& value) {
    std::size_t pos = 0;
    if (s.empty())
        return false;
    if (s[0] == '@') {
        value.name.clear();
        pos = 1;
    } else if (s[0] == '"') {
        pos = 1;
        if (!ParseString(s, pos, '"', value.name))
            return false;
    } else {
        return false;
    }
    SkipBlanks(s, pos);
    if (pos >= s.size() || s[pos] != '=')
        return false;
    ++pos;
    SkipBlanks(s, pos);
    const std::string_view rest = s.substr(pos);
    std::uint32_t type = kRegSz;
    std::size_t at = pos;
    // The type is in hex and a quoted text must follow: str(7):"a\0b\0" is a REG_MULTI_SZ.
    if (rest.substr(0, 4) == "str(") {
        at += 4;
        std::uint64_t t = 0;
        if (!ParseHexNumber(s, at, t, 8) || s.substr(at, 2) != "):")
            return false;
        type = static_cast<std::uint32_t>(t);
        at += 2;
        if (at >= s.size() || s[at] != '"')
            return false;
    }
    if (at < s.size() && s[at] == '"') {
        ++at;
        std::u16string text;
        if (!ParseString(s, at, '"', text) || !OnlyBlanksFrom(s, at))
            return false;
        // Puts back the NUL that DumpString leaves out. The text a\0b\0 thus gets its second
        // closing NUL again.
        text.push_back(u'\0');
        value.type = type;
        value.data = Utf16ToBytes(text);
        return true;
    }
    if (rest.substr(0, 6) == "dword:") {
        at = pos + 6;
        std::uint64_t v = 0;
        if (!ParseHexNumber(s, at, v, 8) || !OnlyBlanksFrom(s, at))
            return false;
        value.type = kRegDword;
        value.data.clear();
        // Stored little-endian, as Windows does: "dword:0000012a" becomes 2A 01 00 00.
        for (int k = 0; k < 4; ++k)
            value.data.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
        return true;
    }
    if (rest.substr(0, 4) == "hex:") {
        value.type = kRegBinary;
        return ParseHexBytes(s, pos + 4, value.data);
    }
    if (rest.substr(0, 4) == "hex(") {
        at = pos + 4;
        std::uint64_t t = 0;
        if (!ParseHexNumber(s, at, t, 8) || s.substr(at, 2) != "):")
            return false;
        value.type = static_cast<std::uint32_t>(t);
        return ParseHexBytes(s, at + 2, value.data);
    }
    return false;
}

// The counterpart of ParseWineValueLine. A terminated text becomes a quoted string and a DWORD of
// exactly four bytes becomes "dword:"; whatever does not fit its type's short form is written as
// hex with the type number, so no bytes are lost.
std::string FormatWineValue(const WineValue& v) {
    std::string out;
    if (v.name.empty()) {
        out = "@=";
    } else {
        out = "\"";
        DumpString(v.name, out, "\"\"");
        out += "\"=";
    }
    // The column reached so far, used only to break long hex lines.
    int count = static_cast<int>(out.size());
    const std::size_t len = v.data.size();
    if (v.type == kRegSz || v.type == kRegExpandSz || v.type == kRegMultiSz) {
        // Only a terminated text is written as one; anything else as its bytes.
        if (len >= 2 && len % 2 == 0 && v.data[len - 1] == 0 && v.data[len - 2] == 0) {
            // A plain REG_SZ is what a bare quoted text means to the reader, so only the other two
            // need their type in front.
            if (v.type != kRegSz) {
                char buf[24];
                std::snprintf(buf, sizeof buf, "str(%x):", static_cast<unsigned>(v.type));
                out += buf;
            }
            out += '"';
            DumpString(BytesToUtf16(v.data), out, "\"\"");
            out += "\"\n";
            return out;
        }
    } else if (v.type == kRegDword && len == 4) {
        char buf[24];
        const auto b = [&](int i) {
            return static_cast<unsigned>(static_cast<unsigned char>(v.data[i]));
        };
        std::snprintf(buf, sizeof buf, "dword:%08x\n",
                      b(0) | (b(1) << 8) | (b(2) << 16) | (b(3) << 24));
        return out + buf;
    }
    char buf[24];
    if (v.type == kRegBinary)
        std::snprintf(buf, sizeof buf, "hex:");
    else
        std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(v.type));
    out += buf;
    count += static_cast<int>(std::string_view(buf).size());
    for (std::size_t i = 0; i < len; ++i) {
        std::snprintf(buf, sizeof buf, "%02x",
                      static_cast<unsigned>(static_cast<unsigned char>(v.data[i])));
        out += buf;
        count += 2;
        if (i + 1 < len) {
            out += ',';
            // Breaks after a comma, so the last byte is not followed by a break. For a value named
            // "a" the line starts at column 8 and takes 23 bytes, 8 + 23 * 3 = 77; a continued
            // line starts at 2 and takes 25.
            if (++count > 76) {
                out += "\\\n  ";
                count = 2;
            }
        }
    }
    out += '\n';
    return out;
}

// Works in three steps: the header lines, then the keys and values, then the sorting of the
// subkeys. The lines are views into text, while the tree that is returned holds its own copies.
WineRegFile ParseWineRegFile(std::string_view text, const std::string& what) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        // Files with CR LF line ends are read too; the CR is dropped before anything is compared.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    if (lines.empty() || lines[0] != kMagic)
        throw Error(errnum::kRegistryIoFailed, "WineRegistry",
                    what + " is not a Wine registry file; it was left unchanged");
    WineRegFile file;
    std::size_t i = 0;
    for (; i < lines.size() && (lines[i].empty() || lines[i][0] != '['); ++i) {
        if (i > 0 && !lines[i].empty() && lines[i][0] != ';' && lines[i][0] != '#')
            Damaged(what, i + 1, "a line before the first key");
        file.header.emplace_back(lines[i]);
    }
    // WriteKey puts a blank line before each key, so keeping these would add one more each time
    // the file is written.
    while (!file.header.empty() && file.header.back().empty())
        file.header.pop_back();
    const std::uint64_t now = Now();
    // Lookups by folded name while reading, so that many keys or values in one key
    // cost no more than their count; the subkeys are put in order once at the end.
    std::unordered_map<WineKey*, std::unordered_map<std::u16string, WineKey*>> subkeys;
    // Holds positions and not pointers, because key->values moves its elements as it grows. The
    // WineKey pointers used as map keys stay good, since each key is allocated on its own.
    std::unordered_map<WineKey*, std::unordered_map<std::u16string, std::size_t>> values;
    // Finds or makes a subkey, appending it unsorted. Until the sort at the end, FindSubkey and
    // AddSubkey must not be used on this tree.
    const auto child = [&](WineKey* parent, std::u16string_view name) {
        auto& known = subkeys[parent];
        std::u16string fold = FoldCase(name);
        if (auto it = known.find(fold); it != known.end())
            return it->second;
        auto made = std::make_shared<WineKey>();
        made->name = std::u16string(name);
        made->modified = now;
        parent->subkeys.push_back(made);
        return known.emplace(std::move(fold), made.get()).first->second;
    };
    WineKey* key = nullptr;
    for (; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const std::size_t number = i + 1;
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            std::size_t pos = 1;
            std::u16string path;
            if (!ParseString(line, pos, ']', path))
                Damaged(what, number, "a key line without its \"]\"");
            key = file.root.get();
            std::size_t start = 0;
            std::size_t depth = 0;
            // "[]" is the root itself, which Wine writes when it has nothing else.
            for (; !path.empty();) {
                const std::size_t sep = path.find(u'\\', start);
                const std::u16string_view part =
                    std::u16string_view(path).substr(start, sep - start);
                if (part.empty())
                    Damaged(what, number, "a key with an empty name");
                if (part.size() > kMaxKeyNameChars)
                    Damaged(what, number,
                            "a key name longer than " + std::to_string(kMaxKeyNameChars) +
                                " characters");
                // Also keeps WriteKeys, which recurses by level, from going too deep.
                if (++depth > kMaxKeyDepth)
                    Damaged(what, number,
                            "a key deeper than " + std::to_string(kMaxKeyDepth) + " levels");
                // Parents that have no line of their own are made along the way:
                // "[Software\\Wine]" makes Software too, with listed still false.
                key = child(key, part);
                if (sep == std::u16string::npos)
                    break;
                start = sep + 1;
            }
            key->listed = true;
            SkipBlanks(line, pos);
            std::uint64_t seconds = 0;
            bool digits = false;
            while (pos < line.size() && line[pos] >= '0' && line[pos] <= '9') {
                seconds = seconds * 10 + static_cast<unsigned>(line[pos++] - '0');
                digits = true;
            }
            // A first value from the whole seconds; a "#time=" line after it replaces this with
            // the exact ticks. Without digits the time of reading is used.
            key->modified = digits ? seconds * 10000000ull + kTicks1601To1970 : now;
            if (digits)
                key->seconds = static_cast<std::uint32_t>(seconds);
            continue;
        }
        if (!key)
            Damaged(what, number, "a line before the first key");
        // Has to come before the general "#" case below, which would keep the time as an extra
        // line and write it twice.
        if (line.substr(0, 6) == "#time=") {
            std::size_t pos = 6;
            std::uint64_t t = 0;
            if (!ParseHexNumber(line, pos, t, 16))
                Damaged(what, number, "a time that is no number");
            key->modified = t;
            continue;
        }
        if (line[0] == '#') {
            key->extras.emplace_back(line);
            continue;
        }
        std::string joined(line);
        // Only a hex value goes on over more lines; the first tells.
        const bool hex = line.find("=hex") != std::string_view::npos;
        // Drops the backslash and the next line's indent, then joins the two. This moves i on,
        // while number stays at the value's first line for the error messages.
        while (hex && !joined.empty() && joined.back() == '\\' && i + 1 < lines.size()) {
            joined.pop_back();
            std::string_view next = lines[++i];
            std::size_t skip = 0;
            SkipBlanks(next, skip);
            joined.append(next.substr(skip));
        }
        WineValue value;
        if (!ParseWineValueLine(joined, value))
            Damaged(what, number, "a value line that cannot be read");
        if (value.name.size() > kMaxValueNameChars)
            Damaged(what, number,
                    "a value name longer than " + std::to_string(kMaxValueNameChars) +
                        " characters");
        auto& known = values[key];
        // Names differing only in case are one value: the later line replaces the earlier but
        // keeps its place in the order.
        const auto [it, added] = known.emplace(FoldCase(value.name), key->values.size());
        if (added)
            key->values.push_back(std::move(value));
        else
            key->values[it->second] = std::move(value);
    }
    // In Wine's order, by name without regard to case.
    for (auto& [parent, known] : subkeys) {
        // The names are folded once here and not again in each comparison. The pointers are moved
        // out for sorting and then back into the same slots.
        std::vector<std::pair<std::u16string, std::shared_ptr<WineKey>>> sorted;
        sorted.reserve(parent->subkeys.size());
        for (auto& sub : parent->subkeys)
            sorted.emplace_back(FoldCase(sub->name), std::move(sub));
        std::sort(sorted.begin(), sorted.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t k = 0; k < sorted.size(); ++k)
            parent->subkeys[k] = std::move(sorted[k].second);
    }
    return file;
}

// The header comes first, then the root if it needs a block of its own, then the keys below it,
// parents before their subkeys.
std::string WriteWineRegFile(const WineRegFile& file) {
    std::string out;
    for (const auto& h : file.header)
        out += h + "\n";
    std::u16string path;
    if (WrittenAlone(*file.root))
        WriteKey(*file.root, path, out);
    WriteKeys(*file.root, path, out);
    return out;
}

// The tree holds just an empty root. relativeTo goes into the header as given, without escaping.
WineRegFile NewWineRegFile(std::string_view relativeTo) {
    WineRegFile file;
    file.header = {std::string(kMagic), ";; All keys relative to " + std::string(relativeTo), "",
                   "#arch=win64"};
    return file;
}

} // namespace mailstow::reg::wine
