#include "util/path.h"

namespace mailstow::path {

bool IsSep(char c) {
#ifdef _WIN32
    return c == '\\' || c == '/';
#else
    return c == '/';
#endif
}

std::string Join(std::string_view a, std::string_view b) {
    if (a.empty())
        return std::string(b);
    std::string out = WithTrailingSep(a);
    size_t i = 0;
    while (i < b.size() && IsSep(b[i]))
        ++i;
    out.append(b.substr(i));
    return out;
}

std::string FileName(std::string_view p) {
    for (size_t i = p.size(); i > 0; --i)
        if (IsSep(p[i - 1]))
            return std::string(p.substr(i));
    return std::string(p);
}

std::string Parent(std::string_view p) {
    for (size_t i = p.size(); i > 0; --i)
        if (IsSep(p[i - 1]))
            return std::string(p.substr(0, i - 1));
    return {};
}

std::string WithTrailingSep(std::string_view p) {
    std::string out(p);
    if (!out.empty() && !IsSep(out.back()))
        out.push_back(kSep);
    return out;
}

std::string WithoutTrailingSep(std::string_view p) {
    std::string out(p);
    while (out.size() > 1 && IsSep(out.back()))
        out.pop_back();
    return out;
}

bool IsAbsolute(std::string_view p) {
#ifdef _WIN32
    if (p.size() >= 3 && p[1] == ':' && IsSep(p[2]))
        return true;
    return p.size() >= 2 && IsSep(p[0]) && IsSep(p[1]);
#else
    return !p.empty() && p[0] == '/';
#endif
}

std::string ToNative(std::string_view p) {
    std::string out(p);
    for (char& c : out)
        if (c == '/' || c == '\\')
            c = kSep;
    return out;
}

void CollapseSeparators(std::string& p) {
    std::string out;
    out.reserve(p.size());
    for (char c : p) {
        if (IsSep(c) && !out.empty() && IsSep(out.back()))
            continue;
        out.push_back(c);
    }
    p.swap(out);
}

bool HasDotDot(std::string_view p) {
    size_t start = 0;
    for (size_t i = 0; i <= p.size(); ++i) {
        if (i == p.size() || p[i] == '/' || p[i] == '\\') {
            if (p.substr(start, i - start) == "..")
                return true;
            start = i + 1;
        }
    }
    return false;
}

} // namespace mailstow::path
