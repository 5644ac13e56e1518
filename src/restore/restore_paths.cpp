#include "restore/restore_paths.h"

#include "util/path.h"

namespace mailstow::restore {

std::string MapStoreRoot(std::string_view storeRoot, std::string_view toId) {
    std::string out(storeRoot);
    if (out.empty())
        return out;
    size_t open = out.find('{');
    size_t close = out.find('}');
    if (open != std::string::npos && close != std::string::npos && close > open) {
        const std::string from = out.substr(open, close - open + 1);
        std::string replaced;
        size_t pos = 0;
        for (size_t hit; (hit = out.find(from, pos)) != std::string::npos; pos = hit + from.size())
            replaced.append(out, pos, hit - pos).append(toId);
        replaced.append(out, pos, std::string::npos);
        out = std::move(replaced);
    }
    if (!path::IsSep(out.back()))
        out.push_back(path::kSep);
    return out;
}

bool IsPlainComponent(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    // ":" also rules out "C:" and alternate data streams on Windows.
    return name.find_first_of("/\\:") == std::string_view::npos;
}

} // namespace mailstow::restore
