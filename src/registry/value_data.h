#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// How a value's stored bytes read, shared by the enumeration and the dump files.
namespace mailstow::reg {

// REG_SZ, REG_EXPAND_SZ or REG_MULTI_SZ.
bool IsTextType(std::uint32_t type);
// The signed 32-bit integer of little-endian data; missing bytes count as zero.
std::int32_t DwordOf(std::string_view data);
// The four little-endian bytes of a DWORD.
std::string DwordBytes(std::uint32_t value);
// Text data as the enumeration gives it: without its terminator, a multi-string
// without its two closing NULs and with "," between its strings ("" when there is
// no data).
std::string EnumText(std::uint32_t type, std::string_view data);

} // namespace mailstow::reg
