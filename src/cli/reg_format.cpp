/*
 * Turns a raw registry value into the line that reg query prints. RegValueLine joins the name,
 * RegTypeName and RegDataText; the last picks a form by type and falls back to HexDigits where the
 * bytes do not fit the type.
 */
#include "cli/reg_format.h"

#include "registry/RegistryPrimitives.h"
#include "util/codec.h"

#include <cstdio>

namespace mailstow::cli {

namespace {

using namespace reg;

// The first byte is the lowest: 04 03 00 00 gives 0x304. n must not exceed 8, as a shift by 64
// bits is undefined; missing bytes count as zero.
std::uint64_t LittleEndian(const std::string& bytes, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n && i < bytes.size(); ++i)
        v |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    return v;
}

} // namespace

std::string RegTypeName(std::uint32_t type) {
    switch (type) {
    case kRegNone:
        return "REG_NONE";
    case kRegSz:
        return "REG_SZ";
    case kRegExpandSz:
        return "REG_EXPAND_SZ";
    case kRegBinary:
        return "REG_BINARY";
    case kRegDword:
        return "REG_DWORD";
    case kRegDwordBigEndian:
        return "REG_DWORD_BIG_ENDIAN";
    case kRegLink:
        return "REG_LINK";
    case kRegMultiSz:
        return "REG_MULTI_SZ";
    case kRegQword:
        return "REG_QWORD";
    default:
        return "REG_" + std::to_string(type);
    }
}

std::string HexDigits(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that b >> 4 stays within 0 to 15; a negative char would index before the table.
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string RegDataText(std::uint32_t type, const std::string& bytes) {
    char buf[32];
    switch (type) {
    case kRegSz:
    case kRegExpandSz: {
        std::size_t nul = bytes.find('\0');
        return codec::FromAnsi(nul == std::string::npos ? bytes : bytes.substr(0, nul));
    }
    case kRegMultiSz: {
        std::string out;
        std::size_t i = 0;
        // An empty string ends the list, so bytes behind a double NUL are not shown.
        while (i < bytes.size() && bytes[i] != '\0') {
            std::size_t end = bytes.find('\0', i);
            // The last string may lack its NUL; i then passes the end and the loop stops.
            if (end == std::string::npos)
                end = bytes.size();
            // Two characters, a backslash and a zero, not a NUL: the separator that reg add takes
            // in /d.
            if (!out.empty())
                out += "\\0";
            out += codec::FromAnsi(bytes.substr(i, end - i));
            i = end + 1;
        }
        return out;
    }
    case kRegDword:
        // A value's type does not vouch for its size, so other lengths show their bytes instead of
        // a number.
        if (bytes.size() == 4) {
            std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(LittleEndian(bytes, 4)));
            return buf;
        }
        return HexDigits(bytes);
    case kRegQword:
        if (bytes.size() == 8) {
            std::snprintf(buf, sizeof buf, "0x%llx",
                          static_cast<unsigned long long>(LittleEndian(bytes, 8)));
            return buf;
        }
        return HexDigits(bytes);
    default:
        return HexDigits(bytes);
    }
}

std::string RegValueLine(const reg::RegRawEntry& value) {
    return "    " + (value.name.empty() ? std::string("(Default)") : value.name) + "    " +
           RegTypeName(value.type) + "    " + RegDataText(value.type, value.data);
}

} // namespace mailstow::cli
