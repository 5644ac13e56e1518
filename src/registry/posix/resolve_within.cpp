#include "registry/posix/resolve_within.h"

#include <sys/stat.h>
#include <unistd.h>

#include <deque>

namespace mailstow::reg {

namespace fs = std::filesystem;

namespace {

// As the system allows before it gives up with ELOOP.
constexpr int kMaxLinks = 40;

void PushFront(std::deque<std::string>& todo, const std::string& target) {
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= target.size();) {
        std::size_t end = target.find('/', start);
        if (end == std::string::npos)
            end = target.size();
        if (end > start)
            parts.push_back(target.substr(start, end - start));
        start = end + 1;
    }
    todo.insert(todo.begin(), parts.begin(), parts.end());
}

} // namespace

std::optional<fs::path> ResolveWithin(const fs::path& root, const std::vector<std::string>& parts,
                                      const FindName& find, const fs::path& also) {
    // Each step looks at one name only, so that no link is followed twice and none
    // is judged by its text: what counts is where it leads.
    fs::path at = root;
    std::deque<std::string> todo(parts.begin(), parts.end());
    bool missing = false;
    int links = 0;
    while (!todo.empty()) {
        const std::string part = std::move(todo.front());
        todo.pop_front();
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            at = at.parent_path();
            continue;
        }
        if (missing) {
            at /= part;
            continue;
        }
        const fs::path next = at / find(at, part);
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0) {
            missing = true;
            at = next;
            continue;
        }
        if (!S_ISLNK(st.st_mode)) {
            at = next;
            continue;
        }
        if (++links > kMaxLinks)
            return std::nullopt;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
        const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<std::size_t>(n) >= target.size())
            return std::nullopt;
        target.resize(static_cast<std::size_t>(n));
        if (!target.empty() && target[0] == '/')
            at = "/";
        PushFront(todo, target);
    }
    const auto inside = [&at](const fs::path& base) {
        const fs::path rel = at.lexically_relative(base);
        return !base.empty() && !rel.empty() && *rel.begin() != "..";
    };
    if (!inside(root) && !inside(also))
        return std::nullopt;
    return at;
}

} // namespace mailstow::reg
