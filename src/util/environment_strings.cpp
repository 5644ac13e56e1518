#include "util/environment_strings.h"

namespace mailstow {

std::string ExpandEnvironment(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t close = text[i] == '%' ? text.find('%', i + 1) : std::string_view::npos;
        if (close == std::string_view::npos) {
            out.push_back(text[i++]);
            continue;
        }
        std::string_view name = text.substr(i + 1, close - i - 1);
        std::optional<std::string> value = name.empty() ? std::nullopt : EnvironmentVariable(name);
        if (value) {
            out += *value;
            i = close + 1;
        } else {
            // Left as it stands; its closing "%" may open the next reference.
            out += text.substr(i, close - i);
            i = close;
        }
    }
    return out;
}

} // namespace mailstow
