#include "registry/posix/HeldFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace mailstow::reg {

HeldFolder::HeldFolder(const std::string& path) {
    // The folder's own path may pass through links (a prefix at ~/.wine that links
    // elsewhere is common): what counts is the folder opened, which WhyShared checks.
    fd_ = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0)
        error_ = errno;
}

HeldFolder::~HeldFolder() {
    if (fd_ >= 0)
        ::close(fd_);
}

std::string WhyShared(const struct stat& st, std::string_view what) {
    if (st.st_uid != ::geteuid())
        return std::string(what) + " belongs to another user";
    if (st.st_mode & S_IWOTH)
        return std::string(what) + " can be written by every user";
    // A group of one's own (as most systems give each user) shares nothing.
    if ((st.st_mode & S_IWGRP) && st.st_gid != ::getegid())
        return std::string(what) + " can be written by the users of its group";
    return {};
}

std::string HeldFolder::WhyShared() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        return "its folder cannot be examined";
    return reg::WhyShared(st, "its folder");
}

int HeldFolder::OpenFile(const std::string& name, int flags) const {
    const int fd = ::openat(fd_, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

int HeldFolder::MakeScratch(const std::string& name, std::string& scratch) const {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 pick(seed());
    std::uniform_int_distribution<int> letter(0, sizeof kLetters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        scratch = name + ".mailstow-";
        for (int i = 0; i < 6; ++i)
            scratch += kLetters[letter(pick)];
        const int fd =
            ::openat(fd_, scratch.c_str(),
                     O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

int HeldFolder::Install(int fd, const std::string& scratch, const std::string& target,
                        unsigned mode, bool keepOld) const {
    int error = 0;
    if (::fchmod(fd, static_cast<mode_t>(mode & 07777)) != 0 || ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && !error)
        error = errno;
    if (!error) {
        // A link made anew never replaces what is there; a rename replaces a link
        // at the target itself, never what it leads to.
        const int rc = keepOld ? ::linkat(fd_, scratch.c_str(), fd_, target.c_str(), 0)
                               : ::renameat(fd_, scratch.c_str(), fd_, target.c_str());
        if (rc != 0)
            error = errno;
        else if (!keepOld)
            return ::fsync(fd_) == 0 ? 0 : errno;
    }
    Remove(scratch);
    if (!error && ::fsync(fd_) != 0)
        error = errno;
    return error;
}

void HeldFolder::Remove(const std::string& name) const {
    ::unlinkat(fd_, name.c_str(), 0);
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool CopyAll(int from, int to) {
    char buf[1 << 16];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(from, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        if (!WriteAll(to, std::string_view(buf, static_cast<std::size_t>(n))))
            return false;
        at += n;
    }
}

} // namespace mailstow::reg
