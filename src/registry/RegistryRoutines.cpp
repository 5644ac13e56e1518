#include "registry/RegistryRoutines.h"

#include "util/Error.h"
#include "util/Prompter.h"
#include "util/codec.h"
#include "util/file_io.h"
#include "util/text.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace mailstow::reg {

namespace {

constexpr std::uint32_t kEnumDataBuffer = 4096;
constexpr std::uint32_t kQueryDataBuffer = 1024;
// The longest value name Windows allows, 16,383 characters, and its terminator.
constexpr std::uint32_t kMaxValueNameBuffer = 16384;
constexpr std::uint32_t kAllRead = 0xFFFFFFFFu;
// Windows' limits on a key path: 255 characters a name, 512 levels below the root.
constexpr std::size_t kMaxKeyNameChars = 255;
constexpr std::size_t kMaxKeyDepth = 512;

// Closes a key the layer opened, on every way out.
class OpenedKey {
  public:
    OpenedKey(RegistryPrimitives& p, RegKey k, bool close) : p_(p), key_(k), close_(close) {}
    OpenedKey(const OpenedKey&) = delete;
    OpenedKey& operator=(const OpenedKey&) = delete;
    ~OpenedKey() {
        if (close_)
            p_.CloseKey(key_);
    }
    RegKey get() const { return key_; }

  private:
    RegistryPrimitives& p_;
    RegKey key_;
    bool close_;
};

std::string Join(const std::string& a, const std::string& b) {
    return a.empty() ? b : a + "\\" + b;
}

std::int32_t Dword(const std::string& data) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4 && i < data.size(); ++i)
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])) << (8 * i);
    return static_cast<std::int32_t>(v);
}

std::string DropTail(const std::string& data, std::size_t n) {
    return data.size() > n ? data.substr(0, data.size() - n) : std::string();
}

// The text form of text data, as the enumeration gives it (ANSI).
std::string EnumText(std::uint32_t type, const std::string& data) {
    if (type == kRegMultiSz) {
        std::string t = DropTail(data, 2);
        for (char& c : t)
            if (c == '\0')
                c = ',';
        return t;
    }
    return DropTail(data, 1);
}

bool IsTextType(std::uint32_t type) {
    return type == kRegSz || type == kRegExpandSz || type == kRegMultiSz;
}

std::int32_t ToInteger(const RegValue& value) {
    if (const auto* i = std::get_if<std::int32_t>(&value))
        return *i;
    if (IsEmpty(value))
        return 0;
    const auto* s = std::get_if<std::string>(&value);
    if (!s)
        throw Error(errnum::kTypeMismatch, "RegistryRoutines", "Type mismatch");
    std::string t = *s;
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t'))
        t.pop_back();
    std::size_t b = t.find_first_not_of(" \t");
    t = b == std::string::npos ? "" : t.substr(b);
    if (t.size() > 2 && (t[0] == '&' || t[0] == '0') &&
        (t[1] == 'H' || t[1] == 'h' || (t[0] == '0' && (t[1] == 'x' || t[1] == 'X')))) {
        std::string digits = t.substr(2);
        if (digits.empty() || digits.size() > 8 ||
            digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            throw Error(errnum::kTypeMismatch, "RegistryRoutines", "Type mismatch");
        return static_cast<std::int32_t>(std::strtoul(digits.c_str(), nullptr, 16));
    }
    char* end = nullptr;
    errno = 0;
    double d = std::strtod(t.c_str(), &end);
    if (t.empty() || *end != '\0' || errno || std::isnan(d) || std::isinf(d) ||
        t.find_first_of("xXpPnN") != std::string::npos)
        throw Error(errnum::kTypeMismatch, "RegistryRoutines", "Type mismatch");
    d = std::nearbyint(d);
    if (d < -2147483648.0 || d > 2147483647.0)
        throw Error(errnum::kOverflow, "RegistryRoutines", "Overflow");
    return static_cast<std::int32_t>(d);
}

bool IsUnder(const std::string& path, const std::string& target) {
    if (target.empty())
        return true;
    auto upper = [](const std::string& s) { return Upper(codec::FromAnsi(s)); };
    // Compare with the store's folding for ASCII; other letters must match as
    // written, which can only make the rule stricter.
    std::string p = upper(path), t = upper(target);
    if (p.size() < t.size() || p.compare(0, t.size(), t) != 0)
        return false;
    return p.size() == t.size() || p[t.size()] == '\\';
}

void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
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

const char kHex[] = "0123456789ABCDEF";

std::string Unescape(std::string s) {
    ReplaceAll(s, "\\\"", "\"");
    ReplaceAll(s, "\\\\", "\\");
    return s;
}

// Whether the reader gets this value name back from the line the writer makes
// of it: names are written unescaped, and the reader unescapes the whole line.
bool NameSurvivesDump(const std::string& name) {
    if (name.find_first_of("\"\r\n") != std::string::npos)
        return false;
    std::string tail = name + "\"=";
    return Unescape(tail) == tail;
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

} // namespace

RegistryRoutines::RegistryRoutines() : prims_(nullptr) {}
RegistryRoutines::RegistryRoutines(RegistryPrimitives& primitives) : prims_(&primitives) {}

RegistryPrimitives& RegistryRoutines::P() const {
    return prims_ ? *prims_ : PlatformRegistry();
}

std::string RegistryRoutines::CurrentKeyAnsi() const {
    return codec::ToAnsi(KeyRoot.empty() ? Subkey : KeyRoot + "\\" + Subkey);
}

bool RegistryRoutines::KeyExists() {
    RegistryPrimitives& p = P();
    RegKey k;
    if (p.OpenKey(hKey, CurrentKeyAnsi(), kKeyRead, &k) != kErrorSuccess)
        return false;
    p.CloseKey(k);
    return true;
}

bool RegistryRoutines::CreateKey() {
    return CreateKey(Subkey);
}

bool RegistryRoutines::CreateKey(const std::string& keyName) {
    RegistryPrimitives& p = P();
    RegKey k;
    if (p.CreateKey(hKey, codec::ToAnsi(Join(KeyRoot, keyName)), kKeyAllAccess, &k) !=
        kErrorSuccess)
        return false;
    p.CloseKey(k);
    return true;
}

long RegistryRoutines::DeleteKey(const std::string& keyName) {
    return P().DeleteKey(hKey, codec::ToAnsi(Join(KeyRoot, keyName)));
}

long RegistryRoutines::DeleteValue(const std::string& valueName) {
    RegistryPrimitives& p = P();
    RegKey k;
    if (long rc = p.OpenKey(hKey, CurrentKeyAnsi(), kKeyAllAccess, &k); rc != kErrorSuccess)
        return rc;
    OpenedKey key(p, k, true);
    return p.DeleteValue(k, codec::ToAnsi(valueName));
}

std::vector<std::string> RegistryRoutines::EnumKeysAnsi(std::uint32_t root,
                                                        const std::string& keyAnsi) {
    std::vector<std::string> names;
    RegistryPrimitives& p = P();
    RegKey k = root;
    if (!keyAnsi.empty() && p.OpenKey(root, keyAnsi, kKeyRead, &k) != kErrorSuccess)
        return names;
    OpenedKey key(p, k, !keyAnsi.empty());
    char name[kMaxNameChars];
    for (std::uint32_t i = 0;; ++i) {
        std::uint32_t chars = kMaxNameChars;
        if (p.EnumKey(k, i, name, &chars) != kErrorSuccess)
            break;
        names.emplace_back(name, strnlen(name, kMaxNameChars));
    }
    return names;
}

std::vector<RegistryRoutines::RawValue>
RegistryRoutines::EnumValuesAnsi(std::uint32_t root, const std::string& keyAnsi,
                                 std::uint32_t* unreadIndex) {
    std::vector<RawValue> values;
    RegistryPrimitives& p = P();
    RegKey k = root;
    if (!keyAnsi.empty() && p.OpenKey(root, keyAnsi, kKeyRead, &k) != kErrorSuccess)
        return values;
    OpenedKey key(p, k, !keyAnsi.empty());
    std::vector<char> name(kMaxNameChars);
    std::string buffer(kEnumDataBuffer, '\0');
    for (std::uint32_t i = 0;;) {
        auto chars = static_cast<std::uint32_t>(name.size());
        std::uint32_t type = 0;
        auto bytes = static_cast<std::uint32_t>(buffer.size());
        long rc = p.EnumValue(k, i, name.data(), &chars, &type,
                              reinterpret_cast<std::uint8_t*>(buffer.data()), &bytes);
        if (rc == kErrorMoreData) {
            // The name or the data did not fit; the registry reports the size
            // only for the data, so a name gets the longest a name can be.
            bool grown = false;
            if (bytes > buffer.size()) {
                buffer.resize(bytes);
                grown = true;
            }
            if (name.size() < kMaxValueNameBuffer) {
                name.resize(kMaxValueNameBuffer);
                grown = true;
            }
            if (grown)
                continue;
        }
        if (rc != kErrorSuccess) {
            if (unreadIndex)
                *unreadIndex = rc == kErrorNoMoreItems ? kAllRead : i;
            break;
        }
        values.push_back({std::string(name.data(), chars), type, buffer.substr(0, bytes)});
        ++i;
    }
    return values;
}

std::vector<std::string> RegistryRoutines::EnumRegistryKeys(std::uint32_t root,
                                                            const std::string& keyName) {
    std::vector<std::string> names = EnumKeysAnsi(root, codec::ToAnsi(keyName));
    for (auto& n : names)
        n = codec::FromAnsi(n);
    return names;
}

std::vector<RegEntry> RegistryRoutines::EnumRegistryValuesEx(std::uint32_t hRKey,
                                                             const std::string& keyName) {
    std::vector<RegEntry> entries;
    for (const auto& v : EnumValuesAnsi(hRKey, codec::ToAnsi(keyName))) {
        RegEntry e;
        e.name = codec::FromAnsi(v.name);
        if (IsTextType(v.type)) {
            e.data = codec::FromAnsi(EnumText(v.type, v.data));
            e.kind = ValueKind::Text;
        } else if (v.type == kRegBinary) {
            e.data = Bytes(v.data.begin(), v.data.end());
            e.kind = ValueKind::Bytes;
        } else if (v.type == kRegDword) {
            e.data = Dword(v.data);
            e.kind = ValueKind::Integer;
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

RegValue RegistryRoutines::GetRegistryValue(const std::string& valueName,
                                            const RegValue& defaultValue) {
    RegistryPrimitives& p = P();
    RegKey k;
    if (p.OpenKey(hKey, CurrentKeyAnsi(), kKeyRead, &k) != kErrorSuccess)
        return std::string(kErrorText);
    OpenedKey key(p, k, true);
    std::string name = codec::ToAnsi(valueName);
    std::string data(kQueryDataBuffer, '\0');
    std::uint32_t type = 0;
    long rc;
    for (;;) {
        auto bytes = static_cast<std::uint32_t>(data.size());
        rc = p.QueryValue(k, name, &type, reinterpret_cast<std::uint8_t*>(data.data()), &bytes);
        if (rc == kErrorMoreData && bytes > data.size()) {
            data.resize(bytes);
            continue;
        }
        data.resize(rc == kErrorSuccess ? bytes : 0);
        break;
    }
    if (rc != kErrorSuccess)
        return defaultValue;
    switch (type) {
    case kRegSz:
        if (data.empty())
            return defaultValue;
        return codec::FromAnsi(DropTail(data, 1));
    case kRegExpandSz: {
        if (data.empty())
            return defaultValue;
        std::string text = DropTail(data, 1);
        std::string out(text.size() + 400, '\0');
        std::uint32_t need =
            p.ExpandEnvironment(text.c_str(), out.data(), static_cast<std::uint32_t>(out.size()));
        if (need > out.size()) {
            // Longer than the first buffer: give it room rather than cut it.
            out.assign(need, '\0');
            need = p.ExpandEnvironment(text.c_str(), out.data(), need);
        }
        if (need == 0 || need > out.size())
            return std::string();
        return codec::FromAnsi(TrimNull(out));
    }
    case kRegMultiSz:
        if (data.empty() || data[0] == '\0')
            return defaultValue;
        return codec::FromAnsi(DropTail(data, 2));
    case kRegBinary:
        return Bytes(data.begin(), data.end());
    case kRegDword:
        return Dword(data);
    default:
        return defaultValue;
    }
}

bool RegistryRoutines::SetRegistryValue(const std::string& valueName, const RegValue& value,
                                        std::uint32_t dType) {
    RegistryPrimitives& p = P();
    RegKey k;
    if (p.OpenKey(hKey, CurrentKeyAnsi(), kKeyWrite, &k) != kErrorSuccess)
        return false;
    OpenedKey key(p, k, true);
    std::string data;
    if (IsTextType(dType)) {
        data = codec::ToAnsi(ValueText(value));
        data.push_back('\0');
    } else if (dType == kRegBinary) {
        const auto* b = std::get_if<Bytes>(&value);
        if (!b)
            throw Error(errnum::kTypeMismatch, "RegistryRoutines", "Type mismatch");
        data.assign(b->begin(), b->end());
    } else if (dType == kRegDword) {
        auto v = static_cast<std::uint32_t>(ToInteger(value));
        for (int i = 0; i < 4; ++i)
            data.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    } else {
        return false;
    }
    return SetRaw(k, codec::ToAnsi(valueName), dType, data);
}

bool RegistryRoutines::SetRaw(RegKey key, const std::string& nameAnsi, std::uint32_t type,
                              const std::string& data) {
    return P().SetValue(key, nameAnsi, type, reinterpret_cast<const std::uint8_t*>(data.data()),
                        static_cast<std::uint32_t>(data.size())) == kErrorSuccess;
}

std::string RegistryRoutines::TrimNull(std::string& text) {
    std::size_t nul = text.find('\0');
    if (nul != std::string::npos)
        text.resize(nul);
    return text;
}

// ---- Dump writer ----

std::string RegistryRoutines::DumpBlock(const std::string& keyAnsi, std::uint32_t root,
                                        const std::string& savedRootAnsi) {
    std::string block = "[";
    block += RootName(root);
    if (*RootName(root))
        block += '\\';
    if (!savedRootAnsi.empty() && keyAnsi.compare(0, savedRootAnsi.size(), savedRootAnsi) == 0 &&
        (keyAnsi.size() == savedRootAnsi.size() || keyAnsi[savedRootAnsi.size()] == '\\'))
        block += kDumpPlaceholder + keyAnsi.substr(savedRootAnsi.size());
    else
        block += keyAnsi;
    block = OneLine(std::move(block));
    block += "]\r\n";
    std::uint32_t unread = kAllRead;
    std::vector<RawValue> values = EnumValuesAnsi(root, keyAnsi, &unread);
    if (unread != kAllRead)
        throw Error(errnum::kRegistryIoFailed, "RegistryRoutines",
                    "Value number " + std::to_string(unread + 1) + " of the registry key " +
                        codec::FromAnsi(keyAnsi) + " cannot be read, so it cannot be saved");
    for (const auto& v : values) {
        if (!NameSurvivesDump(v.name))
            throw Error(errnum::kRegistryIoFailed, "RegistryRoutines",
                        "The registry value \"" + Excerpt(codec::FromAnsi(v.name)) + "\" of " +
                            codec::FromAnsi(keyAnsi) +
                            " cannot be saved: a registry file cannot hold a value name with a "
                            "double quote, a line end, two backslashes in a row or a backslash "
                            "at its end");
        std::string line = v.name.empty() ? "@" : "\"" + v.name + "\"";
        line += '=';
        if (IsTextType(v.type)) {
            std::string t = EnumText(v.type, v.data);
            ReplaceAll(t, "\\", "\\\\");
            ReplaceAll(t, "\"", "\\\"");
            line += "\"" + t + "\"";
        } else if (v.type == kRegDword) {
            line += "dword:" + std::to_string(Dword(v.data));
        } else if (v.type == kRegBinary) {
            line += "hex:";
            for (std::size_t i = 0; i < v.data.size(); ++i) {
                if (i)
                    line += ',';
                auto b = static_cast<unsigned char>(v.data[i]);
                line += kHex[b >> 4];
                line += kHex[b & 15];
            }
        }
        block += OneLine(std::move(line));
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
        throw Error(errnum::kPathFileAccessError, "RegistryRoutines",
                    "Cannot write the registry file " + file + ": " + std::strerror(errno));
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
        if (std::optional<std::string> content = fileio::ReadWholeFile(sRegFile))
            header = content->find(kDumpHeader) == std::string::npos;
    } else {
        Subkey = key;
    }
    std::FILE* out = std::fopen(sRegFile.c_str(), bAppendToFile ? "ab" : "wb");
    if (!out)
        throw Error(errnum::kPathFileAccessError, "RegistryRoutines",
                    "Cannot write the registry file " + sRegFile + ": " + std::strerror(errno));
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
            throw Error(errnum::kPathFileAccessError, "RegistryRoutines",
                        "Cannot write the registry file " + sRegFile + ": " + std::strerror(errno));
    }
    SaveTree(out, sRegFile, codec::ToAnsi(key), root, codec::ToAnsi(Subkey), bIncludeSubKeys);
    closer.f = nullptr;
    if (std::fclose(out) != 0)
        throw Error(errnum::kPathFileAccessError, "RegistryRoutines",
                    "Cannot write the registry file " + sRegFile + ": " + std::strerror(errno));
    return true;
}

// ---- Dump reader ----

namespace {

std::vector<std::string> SplitLines(const std::string& content) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < content.size(); ++i) {
        if (content[i] == '\r' || content[i] == '\n') {
            lines.push_back(content.substr(start, i - start));
            if (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n')
                ++i;
            start = i + 1;
        }
    }
    if (start < content.size())
        lines.push_back(content.substr(start));
    return lines;
}

[[noreturn]] void BadLine(const std::string& file, std::size_t number, const std::string& line,
                          const char* what) {
    throw Error(errnum::kTypeMismatch, "RegistryRoutines",
                "Line " + std::to_string(number) + " of the registry file " + file + " has " +
                    what + ": " + Excerpt(codec::FromAnsi(line)));
}

} // namespace

bool RegistryRoutines::RestoreKey(const std::string& sKeyName, const std::string& sFileName,
                                  std::uint32_t lPredefinedKey) {
    std::optional<std::string> content = fileio::ReadWholeFile(sFileName);
    if (!content)
        return false;
    std::string target = sKeyName;
    if (target.size() > 1 && target.front() == '\\')
        target.erase(0, 1);
    if (target.size() > 1 && target.back() == '\\')
        target.pop_back();
    hKey = lPredefinedKey;
    KeyRoot.clear();
    Subkey.clear();
    std::vector<std::string> lines = SplitLines(*content);
    if (lines.empty())
        return false;
    if (Trim(lines[0]) != kDumpHeader)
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
    for (std::size_t n = 1; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        if (line.size() < 4)
            continue;
        char lead = line[0];
        if (lead == '[') {
            if (haveKey) {
                p.CloseKey(current);
                haveKey = false;
            }
            std::string path = line.substr(1, line.size() - 2);
            ReplaceAll(path, kDumpPlaceholder, targetAnsi);
            std::size_t sep = path.find('\\');
            if (sep != std::string::npos)
                path.erase(0, sep + 1);
            // A crafted dump must not reach keys outside the target.
            inKey = IsUnder(path, targetAnsi);
            if (!inKey)
                continue;
            // A crafted path must not build a chain no Windows registry could hold.
            if (!WithinKeyLimits(path))
                BadLine(sFileName, n + 1, line,
                        "a key path longer or deeper than the registry allows");
            KeyRoot = codec::FromAnsi(path);
            long rc = p.CreateKey(hKey, path, kKeyWrite, &current);
            if (rc == kErrorInvalidParameter)
                BadLine(sFileName, n + 1, line, "a key path the registry refuses");
            haveKey = rc == kErrorSuccess;
            continue;
        }
        if (lead != '"' && lead != '@')
            continue;
        if (!inKey || !haveKey)
            continue;
        std::string name, data;
        if (lead == '"') {
            std::string rest = Unescape(line.substr(1));
            std::size_t q = rest.find('"');
            if (q == std::string::npos)
                continue;
            name = rest.substr(0, q);
            data = q + 2 < rest.size() ? rest.substr(q + 2) : std::string();
        } else {
            data = Unescape(line.substr(2));
        }
        if (data.size() < 2)
            continue;
        std::string bytes;
        std::uint32_t type;
        if (data[0] == '"') {
            type = kRegSz;
            bytes = data.substr(1, data.size() - 2);
            bytes.push_back('\0');
        } else if (data[0] == 'h') {
            type = kRegBinary;
            std::string hex = data.size() > 4 ? data.substr(4) : std::string();
            std::size_t pos = 0;
            while (!hex.empty()) {
                std::size_t comma = hex.find(',', pos);
                std::string piece =
                    hex.substr(pos, comma == std::string::npos ? comma : comma - pos);
                if (piece.empty() || piece.size() > 8 ||
                    piece.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                    BadLine(sFileName, n + 1, line, "hex data that is not a byte");
                unsigned long v = std::strtoul(piece.c_str(), nullptr, 16);
                if (v > 0xFF)
                    BadLine(sFileName, n + 1, line, "hex data that is not a byte");
                bytes.push_back(static_cast<char>(v));
                if (comma == std::string::npos)
                    break;
                pos = comma + 1;
            }
        } else if (data[0] == 'd') {
            type = kRegDword;
            std::string num = data.size() > 6 ? data.substr(6) : std::string();
            std::size_t digits = !num.empty() && num[0] == '-' ? 1 : 0;
            if (num.size() == digits || num.size() - digits > 11 ||
                num.find_first_not_of("0123456789", digits) != std::string::npos)
                BadLine(sFileName, n + 1, line, "a dword that is not a number");
            long long v = std::strtoll(num.c_str(), nullptr, 10);
            if (v < -2147483648LL || v > 2147483647LL)
                BadLine(sFileName, n + 1, line, "a dword outside the 32-bit range");
            auto u = static_cast<std::uint32_t>(static_cast<std::int32_t>(v));
            for (int i = 0; i < 4; ++i)
                bytes.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
        } else {
            continue;
        }
        SetRaw(current, name, type, bytes);
    }
    return true;
}

} // namespace mailstow::reg
