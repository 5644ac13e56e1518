#include "util/leftovers.h"

#include "util/fileutil.h"
#include "util/path.h"
#include "util/win32/wide.h"

#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace mailstow {

namespace {

std::mutex& Lock() {
    static std::mutex m;
    return m;
}

// Lock files of this process's working folders, by folder.
std::map<std::string, HANDLE>& Claims() {
    static std::map<std::string, HANDLE> claims;
    return claims;
}

bool FirstVisit(const std::string& key) {
    static std::set<std::string> visited;
    std::lock_guard<std::mutex> guard(Lock());
    return visited.insert(key).second;
}

// The names of the plain files in folder that match pattern, with their times.
std::vector<std::pair<std::string, FILETIME>> Files(const std::string& folder,
                                                    const char* pattern) {
    std::vector<std::pair<std::string, FILETIME>> files;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(win32::Wide(path::Join(folder, pattern)).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return files;
    do {
        if (!(data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
            files.emplace_back(win32::Utf8(data.cFileName), data.ftLastWriteTime);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return files;
}

// Opens file for deletion on close when nobody has it open (every writer of ours
// keeps its files open without sharing).
HANDLE TakeUnused(const std::string& file) {
    return CreateFileW(win32::Wide(file).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

} // namespace

void RemoveStaleTempFiles(const std::string& folder) {
    const std::string f = folder.empty() ? std::string(".") : folder;
    if (!FirstVisit("t" + path::WithoutTrailingSep(f)))
        return;
    // A writer closes its file just before the rename: only files left alone for a
    // minute are judged.
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const auto ticks = [](const FILETIME& t) {
        return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    for (const auto& [name, written] : Files(f, "~mailstow-*.tmp")) {
        if (ticks(now) - ticks(written) < 60ULL * 10000000ULL)
            continue;
        HANDLE h = TakeUnused(path::Join(f, name));
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
}

void RemoveStaleWorkingFolders(const std::string& temp) {
    const std::string t = path::WithoutTrailingSep(temp);
    if (t.empty() || !FirstVisit("w" + t))
        return;
    const std::string suffix = kWorkingFolderLock;
    for (const auto& entry : Files(t, ("*" + suffix).c_str())) {
        const std::string& name = entry.first;
        if (name.size() <= suffix.size() ||
            !IsWorkingFolderName(std::string_view(name).substr(0, name.size() - suffix.size())))
            continue;
        HANDLE h = TakeUnused(path::Join(t, name));
        if (h == INVALID_HANDLE_VALUE)
            continue;
        DeleteFolderTree(path::Join(t, name.substr(0, name.size() - suffix.size())));
        CloseHandle(h);
    }
}

Claim ClaimWorkingFolder(const std::string& folder) {
    // Created without sharing, the file is claimed and locked in one step.
    HANDLE h = CreateFileW(win32::Wide(folder + kWorkingFolderLock).c_str(), GENERIC_WRITE, 0,
                           nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        if (err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS ||
            err == ERROR_SHARING_VIOLATION || err == ERROR_ACCESS_DENIED)
            return Claim::kTaken;
        return err == ERROR_PATH_NOT_FOUND ? Claim::kNoFolder : Claim::kFailed;
    }
    std::lock_guard<std::mutex> guard(Lock());
    Claims()[folder] = h;
    return Claim::kClaimed;
}

void ReleaseWorkingFolder(const std::string& folder) {
    const std::string f = path::WithoutTrailingSep(folder);
    HANDLE h = INVALID_HANDLE_VALUE;
    {
        std::lock_guard<std::mutex> guard(Lock());
        auto it = Claims().find(f);
        if (it == Claims().end())
            return;
        h = it->second;
        Claims().erase(it);
    }
    CloseHandle(h);
    DeleteFileW(win32::Wide(f + kWorkingFolderLock).c_str());
}

} // namespace mailstow
