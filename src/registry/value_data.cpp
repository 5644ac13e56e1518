/*
 * Turns a registry value's raw bytes into numbers or text, and a number back into bytes, with no
 * state kept between calls. DWORDs are taken apart and built by shifts, so the host's own byte
 * order does not matter.
 */
#include "registry/value_data.h"

#include "registry/RegistryPrimitives.h"

namespace mailstow::reg {

bool IsTextType(std::uint32_t type) {
    return type == kRegSz || type == kRegExpandSz || type == kRegMultiSz;
}

std::int32_t DwordOf(std::string_view data) {
    std::uint32_t v = 0;
    // Going through unsigned char keeps a byte of 0x80 or more from sign-extending over its
    // neighbours: 2A 01 gives 0x012A, 298.
    for (std::size_t i = 0; i < 4 && i < data.size(); ++i)
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[i])) << (8 * i);
    return static_cast<std::int32_t>(v);
}

std::string DwordBytes(std::uint32_t value) {
    std::string out;
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    return out;
}

std::string EnumText(std::uint32_t type, std::string_view data) {
    // A multi-string "a\0b\0\0" is 5 bytes; without the last 2 it is "a\0b", which becomes "a,b".
    // Data no longer than drop gives "".
    const std::size_t drop = type == kRegMultiSz ? 2 : 1;
    std::string t(data.size() > drop ? data.substr(0, data.size() - drop) : std::string_view());
    if (type == kRegMultiSz)
        for (char& c : t)
            if (c == '\0')
                c = ',';
    return t;
}

} // namespace mailstow::reg
