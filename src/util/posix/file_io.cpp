#include "util/file_io.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mailstow::fileio {

namespace {

Status FromStat(int rc, const struct stat& st) {
    Status s;
    if (rc != 0) {
        s.error = errno;
        return s;
    }
    s.kind = S_ISREG(st.st_mode)   ? Kind::File
             : S_ISDIR(st.st_mode) ? Kind::Folder
             : S_ISLNK(st.st_mode) ? Kind::Link
                                   : Kind::Other;
    s.size = static_cast<std::uint64_t>(st.st_size);
    s.modified = st.st_mtime;
    s.mode = st.st_mode & 07777;
    s.device = st.st_dev;
    s.node = st.st_ino;
    return s;
}

void Report(int* error, int value) {
    if (error)
        *error = value;
}

} // namespace

Status LinkStatus(const std::string& path) {
    struct stat st {};
    return FromStat(lstat(path.c_str(), &st), st);
}

Status TargetStatus(const std::string& path) {
    struct stat st {};
    return FromStat(stat(path.c_str(), &st), st);
}

std::optional<std::vector<std::string>> ListFolder(const std::string& folder, int* error) {
    DIR* d = opendir(folder.empty() ? "." : folder.c_str());
    if (!d) {
        Report(error, errno);
        return std::nullopt;
    }
    std::vector<std::string> names;
    errno = 0;
    while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    }
    const int failed = errno;
    closedir(d);
    if (failed != 0) {
        Report(error, failed);
        return std::nullopt;
    }
    Report(error, 0);
    return names;
}

bool MakeFolder(const std::string& path, int* error) {
    if (mkdir(path.c_str(), 0777) == 0) {
        Report(error, 0);
        return true;
    }
    const int failed = errno;
    struct stat st {};
    if (failed == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        Report(error, 0);
        return true;
    }
    Report(error, failed);
    return false;
}

bool RemoveFile(const std::string& path, int* error) {
    if (unlink(path.c_str()) == 0 || errno == ENOENT) {
        Report(error, 0);
        return true;
    }
    Report(error, errno);
    return false;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return bytes;
}

std::string ErrorText(int error) {
    return std::strerror(error);
}

// Linux has no hidden attribute: by custom a name that begins with "." is hidden.
bool IsHiddenName(const std::string& name) {
    return !name.empty() && name.front() == '.';
}

std::string FailureText(const std::string& what, int error) {
    return what + ": " + ErrorText(error);
}

namespace {

// The mask as the process started with it. umask() can only be read by setting it,
// and two threads doing that at once lose it for good, so it is read here before
// main runs and never set again; /proc tells it without changing anything.
mode_t ReadMask() {
    if (std::optional<std::string> status = ReadWholeFile("/proc/self/status")) {
        const std::size_t at = status->find("\nUmask:");
        if (at != std::string::npos) {
            char* end = nullptr;
            const unsigned long mask = std::strtoul(status->c_str() + at + 7, &end, 8);
            if (end != status->c_str() + at + 7 && mask <= 0777)
                return static_cast<mode_t>(mask);
        }
    }
    const mode_t mask = umask(022);
    umask(mask);
    return mask;
}

mode_t StartingMask() {
    static const mode_t mask = ReadMask();
    return mask;
}

// Read before main, while the process has one thread.
const mode_t kReadEarly = StartingMask();

} // namespace

unsigned NewFileMode(unsigned requested) {
    (void)kReadEarly;
    return requested & ~static_cast<unsigned>(StartingMask());
}

} // namespace mailstow::fileio
