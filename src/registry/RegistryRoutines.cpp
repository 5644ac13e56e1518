/*
 * Reads, writes and lists registry keys and values, turning typed UTF-8 values into the ANSI bytes
 * the primitives take and back. The single-value methods open the key that hKey, KeyRoot and
 * Subkey name at that moment, while the listing methods take their own root and path and ignore
 * those properties. Both listings of values share EnumValuesAnsi, which does the buffer handling,
 * and differ only in how they present its result. Handles do not outlive a call: each method
 * closes what it opened.
 */
#include "registry/RegistryRoutines.h"

#include "registry/value_data.h"
#include "util/Error.h"
#include "util/codec.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace mailstow::reg {

namespace {

// Starting sizes only; longer data is fetched again with a buffer of the size the registry
// reports.
constexpr std::uint32_t kEnumDataBuffer = 4096;
constexpr std::uint32_t kQueryDataBuffer = 1024;
// The longest value name Windows allows, 16,383 characters, and its terminator.
constexpr std::uint32_t kMaxValueNameBuffer = 16384;

// Closes a key the layer opened, on every way out.
class OpenedKey {
  public:
    // close is false when k is a root the caller passed in rather than a handle that was opened.
    // The registry p must outlive this object.
    OpenedKey(RegistryPrimitives& p, RegKey k, bool close) : p_(p), key_(k), close_(close) {}
    // A copy would close the same handle a second time.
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

// An empty first part adds no backslash, so the path does not begin with one.
std::string Join(const std::string& a, const std::string& b) {
    return a.empty() ? b : a + "\\" + b;
}

// Removes the n terminator bytes at the end; data of n bytes or fewer gives "", so a stored text
// that is only its NUL reads as empty.
std::string DropTail(const std::string& data, std::size_t n) {
    return data.size() > n ? data.substr(0, data.size() - n) : std::string();
}

// Converts a value for a DWORD. An empty value is 0, but empty text, bytes and text that is not a
// number throw a type mismatch.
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
    // Hexadecimal text such as "&HFF" or "0xFF", both 255. Up to eight digits are read as a 32-bit
    // pattern, so "&HFFFFFFFF" becomes -1 rather than an overflow.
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
    // strtod also accepts hexadecimal floats, "inf" and "nan"; the letter test keeps them out.
    // errno catches numbers beyond a double, such as "1e400", which therefore count as a mismatch
    // and not as an overflow.
    if (t.empty() || *end != '\0' || errno || std::isnan(d) || std::isinf(d) ||
        t.find_first_of("xXpPnN") != std::string::npos)
        throw Error(errnum::kTypeMismatch, "RegistryRoutines", "Type mismatch");
    // In the default rounding mode halves go to the even neighbour: "2.5" gives 2 and "3.5" gives
    // 4. The range is tested after rounding, so "2147483647.4" still fits.
    d = std::nearbyint(d);
    if (d < -2147483648.0 || d > 2147483647.0)
        throw Error(errnum::kOverflow, "RegistryRoutines", "Overflow");
    return static_cast<std::int32_t>(d);
}

} // namespace

RegistryRoutines::RegistryRoutines() : prims_(nullptr) {}
RegistryRoutines::RegistryRoutines(RegistryPrimitives& primitives) : prims_(&primitives) {}

// Without a registry of its own the object asks PlatformRegistry each time, so a changed
// MAILSTOW_REGISTRY takes effect, and the Error thrown for a store that cannot be opened passes
// through the calling method.
RegistryPrimitives& RegistryRoutines::P() const {
    return prims_ ? *prims_ : PlatformRegistry();
}

std::string RegistryRoutines::CurrentKeyAnsi() const {
    return codec::ToAnsi(KeyRoot.empty() ? Subkey : KeyRoot + "\\" + Subkey);
}

// Also false for a key that exists but may not be opened for reading.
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
    // A key that is already there counts as success too, since whether it is new is not asked for.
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
    // A failure to open is returned as it is, so code 2 can mean a missing key as well as a
    // missing value.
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
    // With an empty path k stays the root itself, which is neither opened here nor closed by
    // OpenedKey.
    if (!keyAnsi.empty() && p.OpenKey(root, keyAnsi, kKeyRead, &k) != kErrorSuccess)
        return names;
    OpenedKey key(p, k, !keyAnsi.empty());
    char name[kMaxNameChars];
    for (std::uint32_t i = 0;; ++i) {
        // Set anew each round, because EnumKey replaces the buffer size with the length of the
        // name.
        std::uint32_t chars = kMaxNameChars;
        // Past the last subkey the code is 259, but any other failure ends the list as well, and
        // the names read so far are returned.
        if (p.EnumKey(k, i, name, &chars) != kErrorSuccess)
            break;
        names.emplace_back(name, strnlen(name, kMaxNameChars));
    }
    return names;
}

std::vector<RegistryRoutines::RawValue>
RegistryRoutines::EnumValuesAnsi(std::uint32_t root, const std::string& keyAnsi,
                                 std::uint32_t* unreadIndex) {
    // Lists name, type and bytes of each value up to the end or the first one that cannot be read.
    // When the key does not open, the result is empty and unreadIndex is not written.
    std::vector<RawValue> values;
    RegistryPrimitives& p = P();
    RegKey k = root;
    if (!keyAnsi.empty() && p.OpenKey(root, keyAnsi, kKeyRead, &k) != kErrorSuccess)
        return values;
    OpenedKey key(p, k, !keyAnsi.empty());
    std::vector<char> name(kMaxNameChars);
    std::string buffer(kEnumDataBuffer, '\0');
    // The index advances only after a value is stored, so a retry with larger buffers asks for the
    // same value again.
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
            // A value of 10,000 bytes reports that size, the buffer grows from 4096 to it, and the
            // next round reads the value. The buffers keep their size for the values after it.
            if (bytes > buffer.size()) {
                buffer.resize(bytes);
                grown = true;
            }
            if (name.size() < kMaxValueNameBuffer) {
                name.resize(kMaxValueNameBuffer);
                grown = true;
            }
            // When neither buffer could grow, a retry would give the same answer forever, so the
            // code is handled below as a failure.
            if (grown)
                continue;
        }
        if (rc != kErrorSuccess) {
            if (unreadIndex)
                *unreadIndex = rc == kErrorNoMoreItems ? kAllRead : i;
            break;
        }
        // Both lengths come from the call, since the buffers may still hold the tail of a longer
        // earlier value.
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
        // Types without a branch here, such as REG_QWORD, are still listed by name, with empty
        // data and kind None.
        if (IsTextType(v.type)) {
            e.data = codec::FromAnsi(EnumText(v.type, v.data));
            e.kind = ValueKind::Text;
        } else if (v.type == kRegBinary) {
            e.data = Bytes(v.data.begin(), v.data.end());
            e.kind = ValueKind::Bytes;
        } else if (v.type == kRegDword) {
            e.data = DwordOf(v.data);
            e.kind = ValueKind::Integer;
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

std::vector<RegRawEntry> RegistryRoutines::EnumRegistryValuesRaw(std::uint32_t root,
                                                                 const std::string& keyName) {
    std::vector<RegRawEntry> entries;
    for (auto& v : EnumValuesAnsi(root, codec::ToAnsi(keyName)))
        entries.push_back({codec::FromAnsi(v.name), v.type, std::move(v.data)});
    return entries;
}

bool RegistryRoutines::ValueExists(const std::string& valueName) {
    RegistryPrimitives& p = P();
    RegKey k;
    if (p.OpenKey(hKey, CurrentKeyAnsi(), kKeyRead, &k) != kErrorSuccess)
        return false;
    OpenedKey key(p, k, true);
    std::uint32_t type = 0, size = 0;
    // A null data pointer asks for type and size only, so the length of the value does not matter.
    return p.QueryValue(k, codec::ToAnsi(valueName), &type, nullptr, &size) == kErrorSuccess;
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
    // Starts with 1024 bytes; a value of 3000 answers 234 with that size and is read in the next
    // round. It is a loop because the value may grow between two calls. A 234 without a larger
    // size leaves the loop as a failure.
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
        // No bytes at all gives the default, whereas a stored lone terminator gives the text "".
        if (data.empty())
            return defaultValue;
        return codec::FromAnsi(DropTail(data, 1));
    case kRegExpandSz: {
        if (data.empty())
            return defaultValue;
        std::string text = DropTail(data, 1);
        // The 400 extra bytes are room for the variables' values, so that one call is usually
        // enough.
        std::string out(text.size() + 400, '\0');
        std::uint32_t need =
            p.ExpandEnvironment(text.c_str(), out.data(), static_cast<std::uint32_t>(out.size()));
        if (need > out.size()) {
            // Longer than the first buffer: give it room rather than cut it.
            out.assign(need, '\0');
            need = p.ExpandEnvironment(text.c_str(), out.data(), need);
        }
        // Expansion that fails, or still does not fit after the second call, gives empty text and
        // not the default.
        if (need == 0 || need > out.size())
            return std::string();
        // out is longer than the text, so the cut at the first NUL removes both terminator and
        // filler.
        return codec::FromAnsi(TrimNull(out));
    }
    case kRegMultiSz:
        // A leading NUL means a list without strings.
        if (data.empty() || data[0] == '\0')
            return defaultValue;
        // Drops the last string's terminator and the list's own, and keeps the NULs between
        // strings: the five bytes of "a", NUL, "b", NUL, NUL become three.
        return codec::FromAnsi(DropTail(data, 2));
    case kRegBinary:
        return Bytes(data.begin(), data.end());
    case kRegDword:
        return DwordOf(data);
    default:
        return defaultValue;
    }
}

bool RegistryRoutines::SetRegistryValue(const std::string& valueName, const RegValue& value,
                                        std::uint32_t dType) {
    RegistryPrimitives& p = P();
    RegKey k;
    // The key must exist, as it is opened and not created. This comes before the conversion, so a
    // missing key returns false even for a value that would throw.
    if (p.OpenKey(hKey, CurrentKeyAnsi(), kKeyWrite, &k) != kErrorSuccess)
        return false;
    OpenedKey key(p, k, true);
    std::string data;
    if (IsTextType(dType)) {
        data = codec::ToAnsi(ValueText(value));
        // The terminator counts as data: for REG_SZ the text "abc" is stored as four bytes.
        data.push_back('\0');
    } else if (dType == kRegBinary) {
        const auto* b = std::get_if<Bytes>(&value);
        if (!b)
            throw Error(errnum::kTypeMismatch, "RegistryRoutines", "Type mismatch");
        data.assign(b->begin(), b->end());
    } else if (dType == kRegDword) {
        // The cast keeps the bits, so -1 is stored as 0xFFFFFFFF.
        data = DwordBytes(static_cast<std::uint32_t>(ToInteger(value)));
    } else {
        return false;
    }
    return SetRaw(k, codec::ToAnsi(valueName), dType, data);
}

// Stores data unchanged; key must be a handle of the registry P returns. Taking a std::string
// meets SetValue's need for one readable byte past the end.
bool RegistryRoutines::SetRaw(RegKey key, const std::string& nameAnsi, std::uint32_t type,
                              const std::string& data) {
    return P().SetValue(key, nameAnsi, type, reinterpret_cast<const std::uint8_t*>(data.data()),
                        static_cast<std::uint32_t>(data.size())) == kErrorSuccess;
}

// Shortens the caller's string and returns a copy of it; text without a NUL stays whole.
std::string RegistryRoutines::TrimNull(std::string& text) {
    std::size_t nul = text.find('\0');
    if (nul != std::string::npos)
        text.resize(nul);
    return text;
}

} // namespace mailstow::reg
