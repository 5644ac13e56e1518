#include "util/fileutil.h"
#include "util/AtomicFile.h"
#include "util/Prompter.h"
#include "util/codec.h"
#include "util/leftovers.h"
#include "util/path.h"
#include "util/win32/wide.h"

#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>
// winbase.h's Yield() macro would swallow Prompter::Yield.
#undef Yield

#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace mailstow {

namespace {

// DeleteFolderTree gives up on a folder after this many listing names.
constexpr int kMaxNamesPerFolder = 4000;

std::string Ansi(const std::string& p) {
    return codec::ToAnsi(p);
}

bool HasWildcard(const std::string& name) {
    return name.find_first_of("*?") != std::string::npos;
}

bool IsDots(const char* name) {
    return (name[0] == '.' && name[1] == '\0') ||
           (name[0] == '.' && name[1] == '.' && name[2] == '\0');
}

// A junction or folder link: removed as an entry of its own, never entered.
bool IsLink(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The attributes SetFileAttributes takes back, from those a listing reported.
DWORD Settable(DWORD attributes) {
    const DWORD kept =
        attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                      FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED |
                      FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE);
    return kept ? kept : FILE_ATTRIBUTE_NORMAL;
}

// Clears the attributes that stop a removal and removes the entry; an entry that
// stays gets its attributes back.
void RemoveWithAttributes(const std::string& entry, DWORD attributes, bool folder) {
    SetFileAttributesA(entry.c_str(), FILE_ATTRIBUTE_NORMAL);
    const bool removed =
        folder ? RemoveDirectoryA(entry.c_str()) != 0 : DeleteFileA(entry.c_str()) != 0;
    if (!removed && Settable(attributes) != FILE_ATTRIBUTE_NORMAL)
        SetFileAttributesA(entry.c_str(), Settable(attributes));
}

void EmptyFolder(const std::string& folderAnsi) {
    const std::string pattern = folderAnsi + "\\*.*";
    WIN32_FIND_DATAA fd;
    HANDLE find = FindFirstFileA(pattern.c_str(), &fd);
    if (find == INVALID_HANDLE_VALUE)
        return;
    int examined = 0;
    bool more = true;
    while (more && examined < kMaxNamesPerFolder) {
        ++examined;
        std::string entry = folderAnsi + "\\" + fd.cFileName;
        if (IsDots(fd.cFileName)) {
            // skipped
        } else if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (IsLink(fd.dwFileAttributes)) {
                RemoveDirectoryA(entry.c_str());
            } else {
                const DWORD attributes = fd.dwFileAttributes;
                EmptyFolder(entry);
                RemoveWithAttributes(entry, attributes, true);
            }
            // The listing may have moved under us: read it again from the start.
            FindClose(find);
            find = FindFirstFileA(pattern.c_str(), &fd);
            if (find == INVALID_HANDLE_VALUE)
                return;
            continue;
        } else {
            RemoveWithAttributes(entry, fd.dwFileAttributes, false);
        }
        more = FindNextFileA(find, &fd) != 0;
    }
    FindClose(find);
}

std::string WithBackslash(std::string p) {
    if (!p.empty() && p.back() != '\\')
        p.push_back('\\');
    return p;
}

} // namespace

bool FileExists(const std::string& p) {
    if (p.empty())
        return false;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(Ansi(p).c_str(), GetFileExInfoStandard, &data))
        return false;
    return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool PathExists(const std::string& p) {
    if (p.empty())
        return false;
    std::string a = Ansi(p);
    if (!HasWildcard(path::FileName(a)))
        return GetFileAttributesA(a.c_str()) != INVALID_FILE_ATTRIBUTES;
    // Windows' listing includes hidden, system and folder entries.
    WIN32_FIND_DATAA fd;
    HANDLE find = FindFirstFileA(a.c_str(), &fd);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    FindClose(find);
    return true;
}

namespace {

// A folder (or a junction to one); a plain file never passes for a folder.
bool IsFolder(const std::string& p) {
    DWORD attributes = GetFileAttributesA(Ansi(p).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace

bool MakePath(std::string& p) {
    path::CollapseSeparators(p);
    if (p.find_first_not_of(' ') == std::string::npos)
        return false;
    if (IsFolder(p))
        return true;
    // The first component is the drive (or, for a relative path, a folder that has
    // to be there); a leading "\" leaves it empty, and an empty one never exists.
    size_t end = p.find_first_of("\\/");
    std::string built(p, 0, end);
    if (built.empty() || !PathExists(built))
        return false;
    size_t pos = end == std::string::npos ? p.size() : end + 1;
    while (pos < p.size()) {
        end = p.find_first_of("\\/", pos);
        if (end == std::string::npos)
            end = p.size();
        if (end > pos) {
            built.push_back('\\');
            built.append(p, pos, end - pos);
            if (!CreateDirectoryA(Ansi(built).c_str(), nullptr) &&
                !(GetLastError() == ERROR_ALREADY_EXISTS && IsFolder(built)))
                return false;
        }
        pos = end + 1;
    }
    return true;
}

void DeleteFolderTree(const std::string& folder) {
    std::string p = Ansi(path::WithoutTrailingSep(folder));
    if (p.empty())
        return;
    DWORD attributes = GetFileAttributesA(p.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return;
    if (IsLink(attributes)) {
        RemoveDirectoryA(p.c_str());
        return;
    }
    EmptyFolder(p);
    RemoveWithAttributes(p, attributes, true);
    if (GetFileAttributesA(p.c_str()) == INVALID_FILE_ATTRIBUTES)
        ReleaseWorkingFolder(path::WithoutTrailingSep(folder));
}

std::string MakeTempFolder(Prompter* prompter) {
    std::mt19937 engine(
        static_cast<unsigned>(std::chrono::high_resolution_clock::now().time_since_epoch().count() ^
                              GetCurrentProcessId()));
    return MakeTempFolderWith(
        [&](int lo, int hi) { return std::uniform_int_distribution<>(lo, hi)(engine); }, prompter);
}

std::string MakeTempFolderWith(const std::function<int(int, int)>& random, Prompter* prompter) {
    std::string temp = GetTempFolder();
    if (temp.empty())
        return {};
    RemoveStaleWorkingFolders(temp);
    char name[16];
    snprintf(name, sizeof name, "~oe%05d", random(0, 99998));
    std::string candidate = temp + name;
    bool madeTemp = false;
    // Creating is the test: it fails on a name that is there, whoever made it, so a
    // folder planted in the temporary folder is never taken over. The lock file
    // comes first, so that no clean-up ever sees the folder unclaimed.
    for (int tries = 0; tries < 100000; ++tries) {
        const Claim claim = ClaimWorkingFolder(candidate);
        if (claim == Claim::kClaimed) {
            if (CreateDirectoryA(Ansi(candidate).c_str(), nullptr))
                return candidate + "\\";
            const DWORD err = GetLastError();
            ReleaseWorkingFolder(candidate);
            if (err != ERROR_ALREADY_EXISTS && err != ERROR_FILE_EXISTS)
                return {};
        } else if (claim == Claim::kNoFolder && !madeTemp) {
            madeTemp = true;
            std::string t = temp;
            if (MakePath(t))
                continue;
            return {};
        } else if (claim != Claim::kTaken) {
            return {};
        }
        // Names of the short forms may all be taken by someone else: then a number
        // from a range nobody can fill.
        candidate =
            temp + "scr" + std::to_string(tries < 1000 ? random(0, 8999) : random(9000, 999999999));
        if (prompter)
            prompter->Yield();
    }
    return {};
}

std::unique_ptr<AtomicFile> CopyFileBeside(const std::string& from, const std::string& to) {
    // The source may be reached through a link; the target never is.
    HANDLE in = CreateFileW(win32::Wide(from).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE)
        return nullptr;
    FILETIME written{};
    bool ok = GetFileTime(in, nullptr, nullptr, &written) != 0;
    auto file = std::make_unique<AtomicFile>(to);
    AtomicFile& out = *file;
    ok = ok && out.Open();
    std::vector<char> buf(1 << 16);
    while (ok) {
        DWORD got = 0;
        if (!ReadFile(in, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr))
            ok = false;
        else if (got == 0)
            break;
        else
            ok = out.Write(buf.data(), got);
    }
    CloseHandle(in);
    if (!ok)
        return nullptr;
    const long long ticks =
        static_cast<long long>((static_cast<ULONGLONG>(written.dwHighDateTime) << 32) |
                               written.dwLowDateTime) -
        win32::kUnixEpochTicks;
    out.SetModified(ticks / 10000000LL, static_cast<long>(ticks % 10000000LL) * 100);
    return file;
}

bool CopyFileReplacing(const std::string& from, const std::string& to) {
    std::unique_ptr<AtomicFile> file = CopyFileBeside(from, to);
    return file && file->Commit();
}

std::string GetTempFolder() {
    char buf[MAX_PATH + 1] = {};
    DWORD n = GetTempPathA(sizeof buf, buf);
    if (n == 0 || n > sizeof buf)
        return {};
    return codec::FromAnsi(std::string(buf, n < 255 ? n : 255));
}

std::string GetSystemFolder() {
    char buf[MAX_PATH + 1] = {};
    UINT n = GetSystemDirectoryA(buf, sizeof buf);
    if (n == 0 || n > sizeof buf)
        return {};
    return WithBackslash(codec::FromAnsi(std::string(buf, n < 255 ? n : 255)));
}

std::string GetAppFolder() {
    char buf[MAX_PATH + 1] = {};
    DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    if (n == 0 || n >= sizeof buf)
        return ".\\";
    return WithBackslash(codec::FromAnsi(path::Parent(std::string(buf, n))));
}

std::string GetAppName() {
    char buf[MAX_PATH + 1] = {};
    DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    std::string name = n > 0 && n < sizeof buf
                           ? codec::FromAnsi(path::FileName(std::string(buf, n)))
                           : std::string("mailstow");
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

std::string GetSpecialFolder(long csidl) {
    LPITEMIDLIST pidl = nullptr;
    if (FAILED(SHGetSpecialFolderLocation(nullptr, static_cast<int>(csidl), &pidl)) || !pidl)
        return {};
    char buf[512] = {};
    BOOL ok = SHGetPathFromIDListA(pidl, buf);
    CoTaskMemFree(pidl);
    if (!ok)
        return {};
    return WithBackslash(codec::FromAnsi(buf));
}

bool IsWindowsNT() {
    return (GetVersion() & 0x80000000u) == 0;
}

bool ShellOpen(const std::string& file, long showCmd, const std::string& parameters,
               const std::string& workingFolder, std::string& verb, ShellError* error) {
    std::string fileA = Ansi(file), verbA = Ansi(verb);
    const char* op = verbA.empty() ? nullptr : verbA.c_str();
    INT_PTR result;
    if (parameters.empty() && workingFolder.empty()) {
        result = reinterpret_cast<INT_PTR>(
            ShellExecuteA(nullptr, op, fileA.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    } else {
        std::string upper = fileA;
        CharUpperBuffA(upper.data(), static_cast<DWORD>(upper.size()));
        int show = upper.find(".EXE") != std::string::npos ? SW_HIDE : static_cast<int>(showCmd);
        std::string paramsA = Ansi(parameters), folderA = Ansi(workingFolder);
        result = reinterpret_cast<INT_PTR>(
            ShellExecuteA(nullptr, op, fileA.c_str(), paramsA.empty() ? nullptr : paramsA.c_str(),
                          folderA.empty() ? nullptr : folderA.c_str(), show));
    }
    if (result > 32 || result < 0)
        return true;
    if (error)
        *error = ShellErrorFor(static_cast<long>(result));
    return false;
}

} // namespace mailstow
