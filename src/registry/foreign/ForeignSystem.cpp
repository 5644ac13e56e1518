/*
 * Translates paths and environment variables between another Windows system and the folders of
 * this machine where its drives now lie. The callbacks in source_ supply drives and variables, so
 * nothing about the other system is stored here. Expansion comes first: HostPath expands its text,
 * splits it into names and lets ResolveWithin walk them with FindNoCase, while WindowsPath goes
 * the other way by comparing a real path with each drive's folder. The free functions at the end
 * convert names and value data between encodings.
 */
#include "registry/foreign/ForeignSystem.h"

#include "registry/backend_calls.h"
#include "registry/posix/expand_variables.h"
#include "registry/posix/resolve_within.h"
#include "util/codec.h"

#include <cctype>

namespace mailstow::reg::foreign {

namespace fs = std::filesystem;

std::optional<std::string> ForeignSystem::TryExpand(const std::string& text) const {
    // A variable's value may name others, three deep on an old disk (%TEMP% is
    // %LocalAppData%\Temp, that %USERPROFILE%\AppData\Local); the last round finds
    // nothing left to do.
    return ExpandVariables(text, 4, source_.variable);
}

std::string ForeignSystem::Expand(const std::string& text) const {
    return TryExpand(text).value_or(std::string());
}

std::uint32_t ForeignSystem::ExpandEnvironment(const char* src, char* dst,
                                               std::uint32_t size) const {
    if (!src)
        return 0;
    const std::optional<std::string> expanded = TryExpand(codec::FromAnsi(src));
    if (!expanded)
        return 0;
    return CopyExpanded(codec::ToAnsi(*expanded), dst, size);
}

std::string ForeignSystem::HostPath(const std::string& path) const {
    const std::string p = Expand(path);
    // A text too long to expand arrives here as "" and fails the size test, as do relative and UNC
    // paths.
    if (p.size() < 2 || p[1] != ':' || !std::isalpha(static_cast<unsigned char>(p[0])))
        return {};
    const fs::path drive =
        source_.drive(static_cast<char>(std::toupper(static_cast<unsigned char>(p[0]))));
    if (drive.empty())
        return {};
    std::vector<std::string> parts;
    // Scanning starts after the colon, so "C:\a\..\b" yields "", "a", "..", "b" and leaves only
    // "b". "C:b" gives the same, counted from the root.
    std::size_t start = 2;
    while (start <= p.size()) {
        std::size_t end = p.find_first_of("\\/", start);
        if (end == std::string::npos)
            end = p.size();
        const std::string part = p.substr(start, end - start);
        // Windows stops ".." at the root of the drive.
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    // Decided by where it really is: a link that leads off the drive makes the path
    // one of this machine's own, which the other system never wrote.
    const std::optional<fs::path> real =
        ResolveWithin(drive, parts, FindNoCase, source_.also ? source_.also() : fs::path());
    if (!real)
        return {};
    std::string host = real->string();
    if ((p.back() == '\\' || p.back() == '/') && host.back() != '/')
        host += '/';
    return host;
}

std::string ForeignSystem::WindowsPath(const std::string& hostPath) const {
    if (hostPath.empty() || hostPath[0] != '/')
        return {};
    std::error_code ec;
    fs::path host = fs::weakly_canonical(fs::path(hostPath), ec);
    if (ec)
        host = fs::path(hostPath).lexically_normal();
    std::string best;
    std::size_t bestLength = 0;
    for (const Drive& d : source_.drives()) {
        const fs::path rel = host.lexically_relative(d.folder);
        // An empty result means the two paths have no relation, a leading ".." that the file lies
        // outside this drive.
        if (rel.empty() || *rel.begin() == "..")
            continue;
        const auto length =
            static_cast<std::size_t>(std::distance(d.folder.begin(), d.folder.end()));
        // The deepest folder wins: with Z: on / (1 component) and C: on /mnt/c (3), /mnt/c/Users
        // becomes C:\Users, not Z:\mnt\c\Users. Equal depth keeps the earlier drive.
        if (!best.empty() && length <= bestLength)
            continue;
        std::string windows(1, d.letter);
        windows += ":";
        for (const auto& part : rel)
            if (part != ".")
                windows += "\\" + part.string();
        // The drive's folder itself gives "." as its relative path, which leaves a bare "C:"; to
        // Windows that means the current folder on C:, not its root.
        if (windows.size() == 2)
            windows += "\\";
        best = windows;
        bestLength = length;
    }
    if (!best.empty() && hostPath.back() == '/' && best.back() != '\\')
        best += '\\';
    return best;
}

std::string FindNoCase(const fs::path& folder, const std::string& name) {
    std::error_code ec;
    // The link itself is looked at, not its target, so a dangling link still counts as an exact
    // match.
    if (fs::symlink_status(folder / name, ec).type() != fs::file_type::not_found)
        return name;
    const std::u16string want = codec::FoldCase(codec::Utf8ToUtf16(name));
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (codec::FoldCase(codec::Utf8ToUtf16(it->path().filename().string())) == want)
            return it->path().filename().string();
    return name;
}

std::string LowerAscii(std::string s) {
    // Bytes above 0x7F stay as they are, so UTF-8 sequences survive intact.
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string AnsiData(std::uint32_t type, std::string_view stored) {
    if (!IsTextType(type))
        return std::string(stored);
    // UTF-8 is the step between the two encodings; StoredData takes the same steps backwards.
    return codec::ToAnsi(codec::Utf16ToUtf8(codec::BytesToUtf16(stored)));
}

std::string StoredData(std::uint32_t type, std::string_view ansi) {
    if (!IsTextType(type))
        return std::string(ansi);
    return codec::Utf16ToBytes(codec::Utf8ToUtf16(codec::FromAnsi(ansi)));
}

} // namespace mailstow::reg::foreign
