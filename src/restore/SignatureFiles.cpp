/*
 * Reads a signatures dump whole into memory, walks it line by line and writes it back to the same
 * path. A key line sets the folder where the files of the lines below it are looked for, so the
 * order of lines matters. A "file" line then has its file copied from there to the recorded path
 * or, failing that, under the documents folder, with the line changed to match. A dump that cannot
 * be read is left alone.
 */
#include "restore/SignatureFiles.h"

#include "registry/RegistryRoutines.h"
#include "util/codec.h"
#include "util/fileutil.h"
#include "util/path.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

namespace mailstow {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFilePrefix = "\"file\"=\"";

bool StartsWith(std::string_view s, std::string_view prefix) {
    // substr clamps to the length of s, so a text shorter than the prefix compares unequal.
    return s.substr(0, prefix.size()) == prefix;
}

std::optional<std::string> ReadBytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool SameContent(const std::string& a, const std::string& b) {
    auto x = ReadBytes(a);
    auto y = ReadBytes(b);
    // Two files that cannot be read do not count as equal.
    return x && y && *x == *y;
}

std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
    size_t pos = 0;
    // The search resumes behind the inserted text; otherwise turning "\" into "\\" would find its
    // own result forever. In "a\b" the match is at 1 and the search goes on at 3. An empty from
    // would never end.
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        pos += to.size();
    }
    return s;
}

// The dump format's escaping of a text value.
std::string EscapeDumpText(const std::string& s) {
    // Backslashes go first, or the ones put before quotes would be doubled too.
    return ReplaceAll(ReplaceAll(s, "\\", "\\\\"), "\"", "\\\"");
}

size_t LastSep(std::string_view p) {
    return p.find_last_of("/\\");
}

// The recorded place is used only when it cannot reach beyond what it names.
bool UsableRecordedPath(const std::string& file, std::string folder, const std::string& signature) {
    if (!path::IsAbsolute(file) || path::HasDotDot(file))
        return false;
    if (!MakePath(folder))
        return false;
    std::error_code ec;
    // symlink_status does not follow a link, so a link at the recorded place counts as something
    // there and is refused, even if its target has the same content.
    fs::file_status st = fs::symlink_status(fs::path(file), ec);
    if (!fs::exists(st))
        return true;
    return fs::is_regular_file(st) && SameContent(file, signature);
}

bool CopyOver(const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::copy_file(fs::path(from), fs::path(to), fs::copy_options::overwrite_existing, ec);
    return !ec;
}

} // namespace

void RelocateSignatureFiles(const std::string& dumpPath, const std::string& documentsFolder) {
    std::optional<std::string> dump = ReadBytes(dumpPath);
    if (!dump)
        return;
    const std::string dumpFolder = path::WithTrailingSep(path::Parent(dumpPath));
    const std::string keyPrefix =
        std::string("[HKEY_CURRENT_USER\\") + reg::kDumpPlaceholder + "\\";

    std::string output;
    std::string signatureFolder;
    std::istringstream lines(*dump);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (StartsWith(line, keyPrefix)) {
            // A key line ending in "Signatures\01]" loses its bracket and leads to the folder
            // Signatures\01 beside the dump. A refused name leaves the folder empty, and the
            // "file" lines under it pass unchanged.
            std::string sub = line.substr(keyPrefix.size());
            if (!sub.empty())
                sub.pop_back();
            sub = codec::FromAnsi(sub);
            // A key line is data: it may only name a folder below the dump's.
            signatureFolder.clear();
            if (!sub.empty() && !path::HasDotDot(sub) && sub.find(':') == std::string::npos &&
                sub.front() != '\\' && sub.front() != '/')
                signatureFolder = path::WithTrailingSep(dumpFolder + path::ToNative(sub));
        } else if (StartsWith(line, kFilePrefix) && line.size() > kFilePrefix.size()) {
            std::string recorded = line.substr(kFilePrefix.size());
            recorded.pop_back();
            recorded = ReplaceAll(ReplaceAll(recorded, "\\\\", "\\"), "\\\"", "\"");
            recorded = codec::FromAnsi(recorded);
            size_t cut = LastSep(recorded);
            if (cut != std::string::npos) {
                const std::string name = recorded.substr(cut + 1);
                const std::string folder = recorded.substr(0, cut + 1);
                const std::string signature = signatureFolder + name;
                if (!signatureFolder.empty() && !name.empty() && name != "." && name != ".." &&
                    FileExists(signature)) {
                    if (UsableRecordedPath(recorded, folder, signature)) {
                        CopyOver(signature, recorded);
                    } else if (!documentsFolder.empty()) {
                        std::string moved = documentsFolder + "SignaturesFiles" + path::kSep;
                        MakePath(moved);
                        moved = path::WithTrailingSep(moved) + name;
                        if (CopyOver(signature, moved))
                            line = std::string(kFilePrefix) + EscapeDumpText(codec::ToAnsi(moved)) +
                                   "\"";
                    }
                    std::error_code ec;
                    fs::remove(fs::path(signature), ec);
                    // Removing a folder that still holds files fails quietly, so it goes with its
                    // last signature.
                    fs::remove(fs::path(signatureFolder), ec);
                }
            }
        }
        // getline took the LF and the CR was cut above, so both are put back; a dump with bare LF
        // comes out with CRLF.
        output += line;
        output += "\r\n";
    }
    output += "\r\n";
    std::error_code ec;
    fs::remove(fs::path(dumpPath), ec);
    std::ofstream out(dumpPath, std::ios::binary | std::ios::trunc);
    out << output;
}

} // namespace mailstow
