#include "restore/signature_files.h"

#include "registry/RegistryRoutines.h"
#include "util/codec.h"
#include "util/file_io.h"
#include "util/fileutil.h"
#include "util/fs_path.h"
#include "util/path.h"
#include "util/text.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

namespace mailstow::restore {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFilePrefix = "\"file\"=\"";

// The user's profile folder (the home folder on Linux).
constexpr long kCsidlProfile = 0x28;

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

bool SameContent(const std::string& a, const std::string& b) {
    auto x = fileio::ReadWholeFile(a);
    auto y = fileio::ReadWholeFile(b);
    return x && y && *x == *y;
}

std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
    size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        pos += to.size();
    }
    return s;
}

// The dump format's escaping of a text value.
std::string EscapeDumpText(const std::string& s) {
    return ReplaceAll(ReplaceAll(s, "\\", "\\\\"), "\"", "\\\"");
}

size_t LastSep(std::string_view p) {
    return p.find_last_of("/\\");
}

std::vector<std::string> Components(std::string_view p) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i <= p.size(); ++i) {
        if (i == p.size() || p[i] == '/' || p[i] == '\\') {
            if (i > start)
                out.emplace_back(p.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

bool SameComponent(const std::string& a, const std::string& b) {
#ifdef _WIN32
    return EqualsNoCase(a, b);
#else
    return a == b;
#endif
}

bool HasSignatureExtension(const std::string& name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    const std::string_view ext = std::string_view(name).substr(dot);
    return EqualsNoCase(ext, ".txt") || EqualsNoCase(ext, ".htm") || EqualsNoCase(ext, ".html");
}

// The recorded place is used only when nothing different is there yet.
bool UsableRecordedPath(const std::string& file, std::string folder, const std::string& signature) {
    if (!MakePath(folder))
        return false;
    std::error_code ec;
    fs::file_status st = fs::symlink_status(fs::path(file), ec);
    if (!fs::exists(st))
        return true;
    return fs::is_regular_file(st) && SameContent(file, signature);
}

// name in folder, or "stem (n).ext" for the first n from 2 that is free there; a
// file that already holds the same content is taken as it is.
std::string FreeName(const std::string& folder, const std::string& name,
                     const std::string& signature, bool& sameThere) {
    size_t dot = name.rfind('.');
    if (dot == 0 || dot == std::string::npos)
        dot = name.size();
    for (int n = 1; n < 10000; ++n) {
        std::string candidate = n == 1 ? folder + name
                                       : folder + name.substr(0, dot) + " (" + std::to_string(n) +
                                             ")" + name.substr(dot);
        std::error_code ec;
        fs::file_status st = fs::symlink_status(fs::path(candidate), ec);
        if (!fs::exists(st)) {
            sameThere = false;
            return candidate;
        }
        if (fs::is_regular_file(st) && SameContent(candidate, signature)) {
            sameThere = true;
            return candidate;
        }
    }
    return {};
}

// Whether p, its links in the parts that exist followed, lies inside folder (taken
// the same way): a link in the home folder may lead anywhere.
bool ResolvesInside(const std::string& p, const std::string& folder) {
    std::error_code ec;
    const fs::path real = fs::weakly_canonical(path::Fs(p), ec);
    if (ec)
        return false;
    const fs::path base = fs::weakly_canonical(path::Fs(folder), ec);
    if (ec)
        return false;
    auto r = real.begin();
    for (auto b = base.begin(); b != base.end(); ++b, ++r) {
        if (b->empty() && std::next(b) == base.end())
            break; // a trailing separator
        if (r == real.end() || !SameComponent(path::Utf8(*r), path::Utf8(*b)))
            return false;
    }
    return r != real.end();
}

// The user's own folder for content a restore could not put anywhere else, made
// private; no sweep of working folders ever reaches it. "" when it cannot be had.
std::string RecoveredFolder() {
    const std::string home = GetSpecialFolder(kCsidlProfile);
    if (home.empty() || !path::IsAbsolute(home))
        return {};
    const std::string folder = path::WithTrailingSep(home) + kRecoveredFolderName;
    fileio::MakeFolder(folder);
    // A link or someone else's entry in its place is not taken.
    const fileio::Status st = fileio::LinkStatus(folder);
    if (st.kind != fileio::Kind::Folder)
        return {};
    std::error_code ec;
    fs::permissions(path::Fs(folder), fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec)
        return {};
    return path::WithTrailingSep(folder);
}

// Copies the content into RecoveredFolder() under a name not taken there, never over
// a file, and removes it from the working folder. Answers "" when even that fails
// (the file then stays put).
std::string KeepElsewhere(const std::string& signature, const std::string& name) {
    const std::string folder = RecoveredFolder();
    if (folder.empty())
        return {};
    size_t dot = name.rfind('.');
    if (dot == 0 || dot == std::string::npos)
        dot = name.size();
    for (int n = 1; n < 10000; ++n) {
        const std::string kept = n == 1 ? folder + name
                                        : folder + name.substr(0, dot) + " (" + std::to_string(n) +
                                              ")" + name.substr(dot);
        std::error_code ec;
        // Without overwrite the copy creates the file exclusively: nothing there,
        // not even a link, is written through.
        if (fs::copy_file(path::Fs(signature), path::Fs(kept), fs::copy_options::none, ec)) {
            fs::remove(path::Fs(signature), ec);
            return kept;
        }
        if (ec != std::errc::file_exists && fileio::LinkStatus(kept).kind == fileio::Kind::Missing)
            return {};
    }
    return {};
}

} // namespace

bool SafeSignaturePath(const std::string& recorded, const std::string& profileFolder) {
    if (!path::IsAbsolute(recorded) || path::HasDotDot(recorded) ||
        !path::IsAbsolute(profileFolder) || path::HasDotDot(profileFolder))
        return false;
    const std::vector<std::string> profile = Components(profileFolder);
    const std::vector<std::string> parts = Components(recorded);
    if (parts.size() <= profile.size())
        return false;
    for (size_t i = 0; i < profile.size(); ++i)
        if (!SameComponent(parts[i], profile[i]))
            return false;
    // Hidden folders hold what runs at log-on or grants access; ":" would name a
    // stream or a drive on Windows.
    for (size_t i = profile.size(); i < parts.size(); ++i)
        if (fileio::IsHiddenName(parts[i]) || parts[i].find(':') != std::string::npos)
            return false;
    return HasSignatureExtension(parts.back());
}

std::vector<KeptSignature> RelocateSignatureFiles(const std::string& dumpPath,
                                                  const std::string& documentsFolder,
                                                  const std::string& profileFolder,
                                                  const ForeignPaths* foreign,
                                                  std::vector<KeptSignature>* moved) {
    std::vector<KeptSignature> kept;
    std::optional<std::string> dump = fileio::ReadWholeFile(dumpPath);
    if (!dump)
        return kept;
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
                const std::string here =
                    foreign && foreign->host ? foreign->host(recorded) : recorded;
                const size_t hereCut = LastSep(here);
                const std::string folder =
                    hereCut == std::string::npos ? std::string() : here.substr(0, hereCut + 1);
                const std::string signature = signatureFolder + name;
                if (!signatureFolder.empty() && !name.empty() && name != "." && name != ".." &&
                    FileExists(signature)) {
                    bool placed = false;
                    if (!folder.empty() && SafeSignaturePath(here, profileFolder) &&
                        ResolvesInside(here, profileFolder) &&
                        UsableRecordedPath(here, folder, signature))
                        placed = SameContent(here, signature) || CopyFileReplacing(signature, here);
                    std::string movedTo = documentsFolder.empty()
                                              ? std::string()
                                              : documentsFolder + "SignaturesFiles" + path::kSep;
                    if (!placed && !movedTo.empty() && MakePath(movedTo)) {
                        bool sameThere = false;
                        movedTo =
                            FreeName(path::WithTrailingSep(movedTo), name, signature, sameThere);
                        placed = !movedTo.empty() &&
                                 (sameThere || CopyFileReplacing(signature, movedTo));
                        // What the registry's own programs call the new place.
                        const std::string named = foreign
                                                      ? foreign->documents + "SignaturesFiles\\" +
                                                            movedTo.substr(LastSep(movedTo) + 1)
                                                      : movedTo;
                        if (placed) {
                            line = std::string(kFilePrefix) + EscapeDumpText(codec::ToAnsi(named)) +
                                   "\"";
                            if (moved)
                                moved->push_back({recorded, movedTo});
                        }
                    }
                    std::error_code ec;
                    if (placed) {
                        fs::remove(fs::path(signature), ec);
                        fs::remove(fs::path(signatureFolder), ec);
                    } else {
                        std::string keptAs = KeepElsewhere(signature, name);
                        kept.push_back({recorded, keptAs.empty() ? signature : keptAs});
                        if (!keptAs.empty())
                            fs::remove(fs::path(signatureFolder), ec);
                    }
                }
            }
        }
        output += line;
        output += "\r\n";
    }
    output += "\r\n";
    std::error_code ec;
    fs::remove(fs::path(dumpPath), ec);
    std::ofstream out(path::Fs(dumpPath), std::ios::binary | std::ios::trunc);
    out << output;
    return kept;
}

} // namespace mailstow::restore
