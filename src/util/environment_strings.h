#pragma once

#include <optional>
#include <string>
#include <string_view>

// Environment references in texts, as Windows expands them in REG_EXPAND_SZ data.
// Texts are UTF-8.
namespace mailstow {

// The value of an environment variable, its name compared without regard to
// letter case as on Windows; nothing when it is not set.
std::optional<std::string> EnvironmentVariable(std::string_view name);

// Each %NAME% replaced by the variable's value. A name that is not set, and the
// empty name of "%%", stay as they stand, as Windows leaves them.
std::string ExpandEnvironment(std::string_view text);

} // namespace mailstow
