#include "registry/registry_dump.h"

#include "registry/RegistryRoutines.h"
#include "registry/backend_calls.h"
#include "registry/value_data.h"
#include "util/Error.h"
#include "util/Prompter.h"
#include "util/codec.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mailstow::reg {

namespace {

const char kHex[] = "0123456789ABCDEF";

void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
    if (from.empty())
        return;
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        std::size_t hit = s.find(from, pos);
        if (hit == std::string::npos)
            break;
        out.append(s, pos, hit - pos);
        out += to;
        pos = hit + from.size();
    }
    out.append(s, pos);
    s = std::move(out);
}

// A value the writer would put on a line of its own would end the line early.
std::string OneLine(std::string s) {
    for (char& c : s)
        if (c == '\r' || c == '\n')
            c = ' ';
    return s;
}

std::string Unescape(std::string s) {
    ReplaceAll(s, "\\\"", "\"");
    ReplaceAll(s, "\\\\", "\\");
    return s;
}

DumpLine Bad(const char* problem) {
    DumpLine d;
    d.kind = DumpLine::Kind::Bad;
    d.problem = problem;
    return d;
}

// The bytes of "hex:" data: comma-separated pieces of one to two hex digits
// (leading zeros allowed), none at all for no bytes.
bool ReadHex(std::string_view hex, std::string& bytes) {
    std::size_t pos = 0;
    while (!hex.empty()) {
        std::size_t comma = hex.find(',', pos);
        std::string piece(hex.substr(pos, comma == std::string_view::npos ? comma : comma - pos));
        if (piece.empty() || piece.size() > 8 ||
            piece.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return false;
        unsigned long v = std::strtoul(piece.c_str(), nullptr, 16);
        if (v > 0xFF)
            return false;
        bytes.push_back(static_cast<char>(v));
        if (comma == std::string_view::npos)
            break;
        pos = comma + 1;
    }
    return true;
}

// Whether path (ANSI) is target or lies below it, letter case aside.
bool IsUnder(const std::string& path, const std::string& target) {
    if (target.empty())
        return true;
    auto upper = [](std::string s) {
        std::string u = codec::FromAnsi(s);
        std::string out;
        for (unsigned char c : u)
            out.push_back(static_cast<char>(c < 0x80 ? std::toupper(c) : c));
        return out;
    };
    // Compare with the store's folding for ASCII; other letters must match as
    // written, which can only make the rule stricter.
    std::string p = upper(path), t = upper(target);
    if (p.size() < t.size() || p.compare(0, t.size(), t) != 0)
        return false;
    return p.size() == t.size() || p[t.size()] == '\\';
}

// Whether a key path (ANSI, below a root) is one Windows could hold.
bool WithinKeyLimits(const std::string& path) {
    std::size_t depth = 0, start = 0;
    for (;;) {
        std::size_t end = path.find('\\', start);
        std::size_t len = (end == std::string::npos ? path.size() : end) - start;
        if (len > kMaxKeyNameChars || ++depth > kMaxKeyDepth)
            return false;
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

// The start of a text that may be very long, for a message.
std::string Excerpt(const std::string& text) {
    constexpr std::size_t kShown = 80;
    if (text.size() <= kShown)
        return text;
    std::size_t cut = kShown;
    // Not inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut) + "...";
}

// The bytes of a file; nothing when it cannot be opened.
std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (!in)
        return std::nullopt;
    std::string content;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, in)) > 0)
        content.append(buf, n);
    std::fclose(in);
    return content;
}

[[noreturn]] void WriteFailed(const std::string& file) {
    throw Error(errnum::kPathFileAccessError, "RegistryRoutines",
                "Cannot write the registry file " + file + ": " + std::strerror(errno));
}

// The lines of a dump, one at a time, so that a dump of millions of lines
// costs no more memory than its longest line. Lines end at CR, LF or CR LF.
class LineReader {
  public:
    explicit LineReader(std::FILE* in) : in_(in) {}

    // The next line, without its end, into line; false at the end of the file.
    // A line longer than kMaxDumpLineBytes comes back cut there, with overlong set.
    bool Next(std::string& line, bool& overlong) {
        line.clear();
        overlong = false;
        bool any = false;
        for (;;) {
            if (pos_ == len_ && !Fill())
                return any;
            any = true;
            const char* start = buf_ + pos_;
            const char* end = buf_ + len_;
            const char* brk = start;
            while (brk < end && *brk != '\r' && *brk != '\n')
                ++brk;
            Take(line, overlong, start, static_cast<std::size_t>(brk - start));
            pos_ = static_cast<std::size_t>(brk - buf_);
            if (brk == end)
                continue;
            ++pos_;
            // A CR LF that straddles two reads is still one line end.
            if (*brk == '\r' && (pos_ < len_ || Fill()) && buf_[pos_] == '\n')
                ++pos_;
            return true;
        }
    }

  private:
    bool Fill() {
        len_ = std::fread(buf_, 1, sizeof buf_, in_);
        pos_ = 0;
        return len_ > 0;
    }
    static void Take(std::string& line, bool& overlong, const char* p, std::size_t n) {
        std::size_t room = kMaxDumpLineBytes - line.size();
        if (n > room) {
            n = room;
            overlong = true;
        }
        line.append(p, n);
    }

    std::FILE* in_;
    char buf_[65536];
    std::size_t pos_ = 0, len_ = 0;
};

[[noreturn]] void BadLine(const std::string& file, std::size_t number, const std::string& line,
                          const char* what) {
    throw Error(errnum::kTypeMismatch, "RegistryRoutines",
                "Line " + std::to_string(number) + " of the registry file " + file + " has " +
                    what + ": " + Excerpt(codec::FromAnsi(line)));
}

} // namespace

bool IsDumpHeader(std::string_view line) {
    std::size_t b = line.find_first_not_of(' ');
    std::size_t e = line.find_last_not_of(' ');
    return b != std::string_view::npos && line.substr(b, e - b + 1) == kDumpHeader;
}

std::string DumpKeyLine(std::uint32_t root, std::string_view keyAnsi,
                        std::string_view savedRootAnsi) {
    std::string line = "[";
    line += RootName(root);
    if (*RootName(root))
        line += '\\';
    if (!savedRootAnsi.empty() && keyAnsi.substr(0, savedRootAnsi.size()) == savedRootAnsi &&
        (keyAnsi.size() == savedRootAnsi.size() || keyAnsi[savedRootAnsi.size()] == '\\')) {
        line += kDumpPlaceholder;
        line += keyAnsi.substr(savedRootAnsi.size());
    } else {
        line += keyAnsi;
    }
    return OneLine(std::move(line)) + "]";
}

std::string DumpValueLine(std::string_view nameAnsi, std::uint32_t type, std::string_view data) {
    std::string line = nameAnsi.empty() ? "@" : "\"" + std::string(nameAnsi) + "\"";
    line += '=';
    if (IsTextType(type)) {
        std::string t = EnumText(type, data);
        ReplaceAll(t, "\\", "\\\\");
        ReplaceAll(t, "\"", "\\\"");
        line += "\"" + t + "\"";
    } else if (type == kRegDword) {
        line += "dword:" + std::to_string(DwordOf(data));
    } else if (type == kRegBinary) {
        line += "hex:";
        for (std::size_t i = 0; i < data.size(); ++i) {
            if (i)
                line += ',';
            auto b = static_cast<unsigned char>(data[i]);
            line += kHex[b >> 4];
            line += kHex[b & 15];
        }
    }
    return OneLine(std::move(line));
}

bool DumpCarriesName(std::string_view nameAnsi) {
    if (nameAnsi.find_first_of("\"\r\n") != std::string_view::npos)
        return false;
    std::string tail = std::string(nameAnsi) + "\"=";
    return Unescape(tail) == tail;
}

DumpLine ParseDumpLine(std::string_view line, std::string_view targetAnsi) {
    DumpLine d;
    if (line.size() < 4)
        return d;
    const char lead = line[0];
    if (lead == '[') {
        std::string path(line.substr(1, line.size() - 2));
        ReplaceAll(path, kDumpPlaceholder, targetAnsi);
        // The root's name goes; the reader writes under a root of its own.
        std::size_t sep = path.find('\\');
        if (sep != std::string::npos)
            path.erase(0, sep + 1);
        d.kind = DumpLine::Kind::Key;
        d.keyPath = std::move(path);
        return d;
    }
    std::string data;
    if (lead == '"') {
        std::string rest = Unescape(std::string(line.substr(1)));
        std::size_t q = rest.find('"');
        if (q == std::string::npos)
            return d;
        d.name = rest.substr(0, q);
        data = q + 2 < rest.size() ? rest.substr(q + 2) : std::string();
    } else if (lead == '@') {
        data = Unescape(std::string(line.substr(2)));
    } else {
        return d;
    }
    if (data.size() < 2)
        return d;
    if (data[0] == '"') {
        d.type = kRegSz;
        d.data = data.substr(1, data.size() - 2);
        d.data.push_back('\0');
    } else if (data[0] == 'h') {
        d.type = kRegBinary;
        if (!ReadHex(data.size() > 4 ? std::string_view(data).substr(4) : std::string_view(),
                     d.data))
            return Bad("hex data that is not a byte");
    } else if (data[0] == 'd') {
        d.type = kRegDword;
        std::string num = data.size() > 6 ? data.substr(6) : std::string();
        std::size_t digits = !num.empty() && num[0] == '-' ? 1 : 0;
        if (num.size() == digits || num.size() - digits > 11 ||
            num.find_first_not_of("0123456789", digits) != std::string::npos)
            return Bad("a dword that is not a number");
        long long v = std::strtoll(num.c_str(), nullptr, 10);
        if (v < -2147483648LL || v > 2147483647LL)
            return Bad("a dword outside the 32-bit range");
        d.data = DwordBytes(static_cast<std::uint32_t>(static_cast<std::int32_t>(v)));
    } else {
        return d;
    }
    d.kind = DumpLine::Kind::Value;
    return d;
}

// ---- Writer ----

std::string RegistryRoutines::DumpBlock(const std::string& keyAnsi, std::uint32_t root,
                                        const std::string& savedRootAnsi) {
    std::string block = DumpKeyLine(root, keyAnsi, savedRootAnsi) + "\r\n";
    std::uint32_t unread = kAllRead;
    std::vector<RawValue> values = EnumValuesAnsi(root, keyAnsi, &unread);
    if (unread != kAllRead)
        throw Error(errnum::kRegistryIoFailed, "RegistryRoutines",
                    "Value number " + std::to_string(unread + 1) + " of the registry key " +
                        codec::FromAnsi(keyAnsi) + " cannot be read, so it cannot be saved");
    for (const auto& v : values) {
        if (!DumpCarriesName(v.name))
            throw Error(errnum::kRegistryIoFailed, "RegistryRoutines",
                        "The registry value \"" + Excerpt(codec::FromAnsi(v.name)) + "\" of " +
                            codec::FromAnsi(keyAnsi) +
                            " cannot be saved: a registry file cannot hold a value name with a "
                            "double quote, a line end, two backslashes in a row or a backslash "
                            "at its end");
        std::string line = DumpValueLine(v.name, v.type, v.data);
        if (line.size() > kMaxDumpLineBytes)
            throw Error(errnum::kRegistryIoFailed, "RegistryRoutines",
                        "The registry value \"" + Excerpt(codec::FromAnsi(v.name)) + "\" of " +
                            codec::FromAnsi(keyAnsi) + " is too large to be saved: its line in " +
                            "a registry file would be longer than " +
                            std::to_string(kMaxDumpLineBytes) + " bytes");
        block += line;
        block += "\r\n";
    }
    block += "\r\n";
    return block;
}

void RegistryRoutines::SaveTree(std::FILE* out, const std::string& file, const std::string& keyAnsi,
                                std::uint32_t root, const std::string& savedRootAnsi,
                                bool includeSubKeys) {
    std::string block = DumpBlock(keyAnsi, root, savedRootAnsi);
    if (std::fwrite(block.data(), 1, block.size(), out) != block.size())
        WriteFailed(file);
    if (!includeSubKeys)
        return;
    for (const auto& name : EnumKeysAnsi(root, keyAnsi))
        SaveTree(out, file, keyAnsi + "\\" + name, root, savedRootAnsi, true);
}

bool RegistryRoutines::SaveKey(const std::string& sKeyName, const std::string& sRegFile,
                               std::uint32_t root, bool bIncludeSubKeys, bool bAppendToFile) {
    struct Busy {
        Prompter* p;
        ~Busy() {
            if (p)
                p->SetBusy(false);
        }
    } busy{prompter_};
    if (prompter_)
        prompter_->SetBusy(true);
    std::string key = sKeyName;
    if (key.size() > 1 && key.back() == '\\')
        key.pop_back();
    bool header = true;
    if (bAppendToFile) {
        // Learned once per dump, not once per key.
        if (std::optional<std::string> content = ReadWholeFile(sRegFile))
            header = content->find(kDumpHeader) == std::string::npos;
    } else {
        Subkey = key;
    }
    std::FILE* out = std::fopen(sRegFile.c_str(), bAppendToFile ? "ab" : "wb");
    if (!out)
        WriteFailed(sRegFile);
    struct Closer {
        std::FILE* f;
        ~Closer() {
            if (f)
                std::fclose(f);
        }
    } closer{out};
    if (header) {
        std::string h = std::string(kDumpHeader) + "\r\n\r\n";
        if (std::fwrite(h.data(), 1, h.size(), out) != h.size())
            WriteFailed(sRegFile);
    }
    SaveTree(out, sRegFile, codec::ToAnsi(key), root, codec::ToAnsi(Subkey), bIncludeSubKeys);
    closer.f = nullptr;
    if (std::fclose(out) != 0)
        WriteFailed(sRegFile);
    return true;
}

// ---- Reader ----

bool RegistryRoutines::RestoreKey(const std::string& sKeyName, const std::string& sFileName,
                                  std::uint32_t lPredefinedKey) {
    std::FILE* in = std::fopen(sFileName.c_str(), "rb");
    if (!in)
        return false;
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{in};
    std::string target = sKeyName;
    if (target.size() > 1 && target.front() == '\\')
        target.erase(0, 1);
    if (target.size() > 1 && target.back() == '\\')
        target.pop_back();
    hKey = lPredefinedKey;
    KeyRoot.clear();
    Subkey.clear();
    LineReader reader(in);
    std::string line;
    bool overlong = false;
    if (!reader.Next(line, overlong) || overlong || !IsDumpHeader(line))
        return false;

    RegistryPrimitives& p = P();
    const std::string targetAnsi = codec::ToAnsi(target);
    RegKey current = 0;
    bool haveKey = false;
    struct Current {
        RegistryPrimitives& p;
        RegKey& k;
        bool& open;
        ~Current() {
            if (open)
                p.CloseKey(k);
        }
    } guard{p, current, haveKey};
    bool inKey = false; // a key line was read and lies under the target
    for (std::size_t n = 2; reader.Next(line, overlong); ++n) {
        if (overlong)
            BadLine(sFileName, n, line,
                    ("a line longer than " + std::to_string(kMaxDumpLineBytes) + " bytes").c_str());
        DumpLine d = ParseDumpLine(line, targetAnsi);
        if (d.kind == DumpLine::Kind::Key) {
            if (haveKey) {
                p.CloseKey(current);
                haveKey = false;
            }
            // A crafted dump must not reach keys outside the target.
            inKey = IsUnder(d.keyPath, targetAnsi);
            if (!inKey)
                continue;
            // A crafted path must not build a chain no Windows registry could hold.
            if (!WithinKeyLimits(d.keyPath))
                BadLine(sFileName, n, line, "a key path longer or deeper than the registry allows");
            KeyRoot = codec::FromAnsi(d.keyPath);
            long rc = p.CreateKey(hKey, d.keyPath, kKeyWrite, &current);
            if (rc == kErrorInvalidParameter)
                BadLine(sFileName, n, line, "a key path the registry refuses");
            haveKey = rc == kErrorSuccess;
            continue;
        }
        // Values with no key to go into are passed over, bad ones too.
        if (d.kind == DumpLine::Kind::Skipped || !inKey || !haveKey)
            continue;
        if (d.kind == DumpLine::Kind::Bad)
            BadLine(sFileName, n, line, d.problem);
        SetRaw(current, d.name, d.type, d.data);
    }
    if (std::ferror(in))
        throw Error(errnum::kPathFileAccessError, "RegistryRoutines",
                    "Cannot read the registry file " + sFileName + ": " + std::strerror(errno));
    return true;
}

} // namespace mailstow::reg
