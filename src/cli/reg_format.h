#pragma once

#include "registry/RegValue.h"

#include <cstdint>
#include <string>
#include <string_view>

// How reg query shows values, in the words and forms of Windows' reg.exe.
namespace mailstow::cli {

// "REG_SZ", "REG_DWORD", ...; "REG_" and the number for a type without a name.
std::string RegTypeName(std::uint32_t type);
// Each byte as two upper-case hex digits, nothing between them.
std::string HexDigits(std::string_view bytes);
// The data column (ANSI in, UTF-8 out): a text up to its first NUL; a
// multi-string's strings joined by "\0"; a 4-byte DWORD and an 8-byte QWORD as
// "0x" and lower-case hex; anything else, odd sizes included, as hex digits.
std::string RegDataText(std::uint32_t type, const std::string& bytes);
// One value line of a key's block, without its line end: four blanks, the name
// ("(Default)" for the default value), the type and the data, four blanks apart.
std::string RegValueLine(const reg::RegRawEntry& value);

} // namespace mailstow::cli
