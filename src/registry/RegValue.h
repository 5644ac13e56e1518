#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace mailstow::reg {

using Bytes = std::vector<std::uint8_t>;

// A typed registry value as the access layer hands it out: empty, text (UTF-8),
// signed 32-bit integer, or byte sequence.
using RegValue = std::variant<std::monostate, std::string, std::int32_t, Bytes>;

enum class ValueKind { Text, Integer, Bytes, None };

// One value of a key, as EnumRegistryValuesEx lists it ("" names the default value).
struct RegEntry {
    std::string name;
    RegValue data;
    ValueKind kind = ValueKind::None;
};

// One value of a key as the registry holds it, for callers that show every type:
// the name (UTF-8), the type code and the stored bytes (texts in ANSI, with their
// terminators).
struct RegRawEntry {
    std::string name;
    std::uint32_t type = 0;
    std::string data;
};

// What GetRegistryValue answers when the key cannot be opened.
inline constexpr const char* kErrorText = "Error!";

inline bool IsEmpty(const RegValue& v) {
    return std::holds_alternative<std::monostate>(v);
}
inline bool IsText(const RegValue& v) {
    return std::holds_alternative<std::string>(v);
}
inline bool IsInteger(const RegValue& v) {
    return std::holds_alternative<std::int32_t>(v);
}
inline bool IsBytes(const RegValue& v) {
    return std::holds_alternative<Bytes>(v);
}

// The value as text: text as it stands, an integer in decimal, bytes as their
// characters, empty as "".
std::string ValueText(const RegValue& v);

} // namespace mailstow::reg
