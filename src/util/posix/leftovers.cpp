#include "util/leftovers.h"

#include "util/fileutil.h"
#include "util/path.h"
#include "util/posix/delete_at.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace mailstow {

namespace {

std::mutex& Lock() {
    static std::mutex m;
    return m;
}

// Lock files of this process's working folders, by folder.
std::map<std::string, int>& Claims() {
    static std::map<std::string, int> claims;
    return claims;
}

// Once per folder and process is enough: leftovers only come from runs before it.
bool FirstVisit(const std::string& key) {
    static std::set<std::string> visited;
    std::lock_guard<std::mutex> guard(Lock());
    return visited.insert(key).second;
}

bool IsTempFileName(const char* name) {
    static constexpr char kPrefix[] = ".mailstow-";
    const size_t prefix = sizeof kPrefix - 1;
    if (strncmp(name, kPrefix, prefix) != 0 || strlen(name) != prefix + 6)
        return false;
    for (const char* p = name + prefix; *p; ++p) {
        const bool alnum =
            (*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z');
        if (!alnum)
            return false;
    }
    return true;
}

// Opens name in folder when it is a plain file of this user that nobody holds a lock
// on, and keeps the lock; -1 otherwise.
int TakeUnused(int folder, const char* name) {
    const int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    // A second link would be a name someone else gave to a file of the user's.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != geteuid() ||
        flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Whether name in folder is still the file open as fd: a file unlinked (and perhaps
// made again) between an open and its lock is not the one locked.
bool StillNamed(int folder, const char* name, int fd) {
    struct stat byName {
    }, byFd{};
    return fstatat(folder, name, &byName, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &byFd) == 0 &&
           byName.st_dev == byFd.st_dev && byName.st_ino == byFd.st_ino;
}

// A sweep runs before every run's first write; a folder stuffed with names by
// someone else must not stall it. What is not looked at now waits for a later run.
constexpr std::size_t kMaxEntriesExamined = 20000;
constexpr auto kMaxSweepTime = std::chrono::seconds(2);

// The names in folder that keep takes: only those are held, for a folder may
// hold tens of thousands of others. Stops after kMaxEntriesExamined entries.
std::vector<std::string> Names(int folder, bool (*keep)(const char* name)) {
    std::vector<std::string> names;
    const int copy = dup(folder);
    if (copy < 0)
        return names;
    DIR* dir = fdopendir(copy);
    if (!dir) {
        close(copy);
        return names;
    }
    std::size_t examined = 0;
    while (const dirent* e = readdir(dir)) {
        if (++examined > kMaxEntriesExamined)
            break;
        if (keep(e->d_name))
            names.emplace_back(e->d_name);
    }
    closedir(dir);
    return names;
}

bool IsWorkingFolderLock(const char* name) {
    const std::string_view n(name), lock(kWorkingFolderLock);
    return n.size() > lock.size() && n.substr(n.size() - lock.size()) == lock &&
           IsWorkingFolderName(n.substr(0, n.size() - lock.size()));
}

} // namespace

void RemoveStaleTempFiles(const std::string& folder) {
    const std::string f = folder.empty() ? std::string(".") : folder;
    if (!FirstVisit("t" + path::WithoutTrailingSep(f)))
        return;
    const int dir = open(f.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return;
    for (const std::string& name : Names(dir, IsTempFileName)) {
        const int fd = TakeUnused(dir, name.c_str());
        if (fd < 0)
            continue;
        if (StillNamed(dir, name.c_str(), fd))
            unlinkat(dir, name.c_str(), 0);
        close(fd);
    }
    close(dir);
}

void RemoveStaleWorkingFolders(const std::string& temp) {
    const std::string t = path::WithoutTrailingSep(temp);
    if (t.empty() || !FirstVisit("w" + t))
        return;
    const auto deadline = std::chrono::steady_clock::now() + kMaxSweepTime;
    // Held open, so every name below is looked up directly in this folder.
    const int dir = open(t.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return;
    const std::size_t suffix = std::strlen(kWorkingFolderLock);
    for (const std::string& name : Names(dir, IsWorkingFolderLock)) {
        if (std::chrono::steady_clock::now() > deadline)
            break;
        const std::string folder = name.substr(0, name.size() - suffix);
        const int fd = TakeUnused(dir, name.c_str());
        if (fd < 0)
            continue;
        if (StillNamed(dir, name.c_str(), fd)) {
            // Only a real folder of this user: a link or someone else's entry stays.
            DeleteOwnFolderAt(dir, folder.c_str());
            struct stat st {};
            if (fstatat(dir, folder.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                unlinkat(dir, name.c_str(), 0);
        }
        close(fd);
    }
    close(dir);
}

Claim ClaimWorkingFolder(const std::string& folder) {
    const std::string lock = folder + kWorkingFolderLock;
    const int fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST)
            return Claim::kTaken;
        return errno == ENOENT ? Claim::kNoFolder : Claim::kFailed;
    }
    // A clean-up that took the new file before this lock has removed it by now.
    struct stat byName {
    }, byFd{};
    if (flock(fd, LOCK_EX) != 0 || lstat(lock.c_str(), &byName) != 0 || fstat(fd, &byFd) != 0 ||
        byName.st_dev != byFd.st_dev || byName.st_ino != byFd.st_ino) {
        close(fd);
        return Claim::kTaken;
    }
    std::lock_guard<std::mutex> guard(Lock());
    Claims()[folder] = fd;
    return Claim::kClaimed;
}

void ReleaseWorkingFolder(const std::string& folder) {
    const std::string f = path::WithoutTrailingSep(folder);
    int fd = -1;
    {
        std::lock_guard<std::mutex> guard(Lock());
        auto it = Claims().find(f);
        if (it == Claims().end())
            return;
        fd = it->second;
        Claims().erase(it);
    }
    unlink((f + kWorkingFolderLock).c_str());
    close(fd);
}

} // namespace mailstow
