#include "util/environment_strings.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace mailstow {

std::optional<std::string> EnvironmentVariable(std::string_view name) {
    const std::string n(name);
    if (const char* v = std::getenv(n.c_str()))
        return std::string(v);
    // Windows variable names ignore case.
    for (char** e = environ; e && *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (eq && static_cast<std::size_t>(eq - *e) == n.size() &&
            strncasecmp(*e, n.c_str(), n.size()) == 0)
            return std::string(eq + 1);
    }
    return std::nullopt;
}

} // namespace mailstow
