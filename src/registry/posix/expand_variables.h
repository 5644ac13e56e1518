#pragma once

#include <functional>
#include <optional>
#include <string>

namespace mailstow::reg {

// Windows' bound on an expanded string, in UTF-16 code units with its terminator.
inline constexpr std::size_t kMaxExpandedChars = 32767;

// %NAME% replaced by variable(NAME) in up to rounds passes (a value may name other
// variables), unknown names left standing. Each name is looked up once. nullopt when
// the result would pass Windows' bound: variables that name each other grow without
// end, and a crafted registry must not make them.
std::optional<std::string>
ExpandVariables(const std::string& text, int rounds,
                const std::function<std::string(const std::string&)>& variable);

} // namespace mailstow::reg
