#pragma once

#include "registry/RegistryPrimitives.h"
#include "registry/value_data.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What every registry backend's calls share, answered as advapi32 answers: the
// access bits and name limits they check, how a key path splits, and the buffer
// protocol by which names and data go back to the caller.
namespace mailstow::reg {

// The access bits a handle is checked for.
inline constexpr std::uint32_t kKeyQueryValue = 0x0001;
inline constexpr std::uint32_t kKeySetValue = 0x0002;
inline constexpr std::uint32_t kKeyCreateSubKey = 0x0004;
inline constexpr std::uint32_t kKeyEnumerateSubKeys = 0x0008;

// Windows' limits: characters in a key or value name, and levels below a root.
inline constexpr std::size_t kMaxKeyNameChars = 255;
inline constexpr std::size_t kMaxValueNameChars = 16383;
inline constexpr std::size_t kMaxKeyDepth = 512;

// Splits an ANSI key path at "\"; one trailing "\" is ignored. 161 for an empty
// part elsewhere, 87 for a name longer than Windows allows or a path deeper than
// it goes (found as it splits, so a crafted path costs no more than the limit).
long SplitKeyPath(const std::string& path, std::vector<std::string>& parts);

// A name into the caller's buffer of *nameChars characters: on success
// *nameChars is the length without terminator; 234 when it does not fit.
long CopyName(const std::string& name, char* buffer, std::uint32_t* nameChars);
// Data into the caller's buffer: type and data may be null; 234 with the size
// needed in *dataBytes when data is too small.
long CopyData(std::uint32_t storedType, std::string_view bytes, std::uint32_t* type,
              std::uint8_t* data, std::uint32_t* dataBytes);
// ExpandEnvironmentStringsA's answer for an expanded ANSI text: the characters
// needed with the terminator, the text copied only when dst holds it all.
std::uint32_t CopyExpanded(const std::string& ansi, char* dst, std::uint32_t size);

// The bytes RegSetValueExA stores into bytes, or 87 for a call it refuses (a value
// name longer than Windows allows, a count without data). Text counted without
// its terminator gets it when the byte after the count is one.
long ValueBytes(const std::string& valueName, std::uint32_t type, const std::uint8_t* data,
                std::uint32_t dataBytes, std::string_view& bytes);

} // namespace mailstow::reg
