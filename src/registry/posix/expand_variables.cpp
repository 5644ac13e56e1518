#include "registry/posix/expand_variables.h"

#include <map>
#include <string_view>

namespace mailstow::reg {

namespace {

// UTF-16 code units of UTF-8 text: one a character, two beyond the first plane.
std::size_t Utf16Units(std::string_view s) {
    std::size_t n = 0;
    for (const char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if ((b & 0xC0) != 0x80)
            ++n;
        if (b >= 0xF0)
            ++n;
    }
    return n;
}

} // namespace

std::optional<std::string>
ExpandVariables(const std::string& text, int rounds,
                const std::function<std::string(const std::string&)>& variable) {
    std::map<std::string, std::string> known;
    const auto lookup = [&](const std::string& name) -> const std::string& {
        auto it = known.find(name);
        if (it == known.end())
            it = known.emplace(name, name.empty() ? std::string() : variable(name)).first;
        return it->second;
    };
    std::string in = text;
    std::string out;
    for (int round = 0; round < rounds; ++round) {
        out.clear();
        std::size_t units = 0;
        const auto add = [&](std::string_view part) {
            units += Utf16Units(part);
            if (units + 1 > kMaxExpandedChars)
                return false;
            out.append(part);
            return true;
        };
        std::size_t pos = 0;
        while (pos < in.size()) {
            const std::size_t open = in.find('%', pos);
            const std::size_t close =
                open == std::string::npos ? std::string::npos : in.find('%', open + 1);
            if (close == std::string::npos) {
                if (!add(std::string_view(in).substr(pos)))
                    return std::nullopt;
                break;
            }
            if (!add(std::string_view(in).substr(pos, open - pos)))
                return std::nullopt;
            const std::string& value = lookup(in.substr(open + 1, close - open - 1));
            if (value.empty()) {
                // The closing mark may open the next name.
                if (!add(std::string_view(in).substr(open, close - open)))
                    return std::nullopt;
                pos = close;
                continue;
            }
            if (!add(value))
                return std::nullopt;
            pos = close + 1;
        }
        if (out == in)
            break;
        in = out;
    }
    return out;
}

} // namespace mailstow::reg
