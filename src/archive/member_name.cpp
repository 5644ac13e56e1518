#include "archive/member_name.h"

#include "util/codec.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace mailstow::membername {

namespace {

bool IsAscii(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (c & 0x80) == 0; });
}

} // namespace

bool IsUtf8(const std::string& s) {
    static const std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 4;
        if (n == 4 || n >= s.size() - i) // n continuation bytes must follow
            return false;
        std::uint32_t cp = n == 0 ? c : c & (0x3fu >> n);
        for (size_t k = 1; k <= n; ++k) {
            auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xc0) != 0x80)
                return false;
            cp = (cp << 6) | (d & 0x3f);
        }
        if (cp < kMin[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += n + 1;
    }
    return true;
}

void Encode(const std::string& text, std::string& bytes, bool& utf8) {
    std::string ansi = codec::ToAnsi(text);
    // Unflagged non-ASCII bytes that read as UTF-8 would be read back as UTF-8
    // (and libzip refuses them), so such a name goes flagged too.
    bool fits = codec::FromAnsi(ansi) == text && (IsAscii(ansi) || !IsUtf8(ansi));
    // A name that is not UTF-8 itself (raw bytes from the disk) keeps the old way.
    utf8 = !fits && IsUtf8(text);
    bytes = utf8 ? text : ansi;
}

std::string Text(zip_t* za, zip_uint64_t i) {
    const char* raw = zip_get_name(za, i, ZIP_FL_ENC_RAW);
    if (!raw)
        return {};
    // libzip hands back the UTF-8 name, unconverted, when the flag is set or
    // Info-ZIP's Unicode path field matches the name.
    const char* strict = zip_get_name(za, i, ZIP_FL_ENC_STRICT);
    if (strict && std::strcmp(raw, strict) == 0)
        return raw;
    // Unflagged names: Info-ZIP zip and others on Linux store the system's UTF-8
    // names as they are, while a Windows-1252 name is almost never valid UTF-8.
    std::string name = raw;
    return IsUtf8(name) ? name : codec::FromAnsi(name);
}

} // namespace mailstow::membername
