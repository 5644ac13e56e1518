#include "util/AtomicFile.h"

#include "util/file_io.h"
#include "util/leftovers.h"
#include "util/path.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace mailstow {

AtomicFile::AtomicFile(std::string target) : target_(std::move(target)) {}

bool AtomicFile::Fail(int error) {
    if (error_ == 0)
        error_ = error != 0 ? error : EIO;
    Abandon();
    return false;
}

bool AtomicFile::Open() {
    if (error_ != 0 || handle_ != kNone)
        return Fail(error_ != 0 ? error_ : EBUSY);
    std::string folder = path::Parent(target_);
    if (folder.empty() && !target_.empty() && path::IsSep(target_[0]))
        folder.assign(1, path::kSep);
    RemoveStaleTempFiles(folder.empty() ? std::string(".") : folder);
    std::vector<char> name;
    const std::string pattern =
        path::Join(folder.empty() ? std::string(".") : folder, ".mailstow-XXXXXX");
    int fd = -1;
    for (int tries = 0; fd < 0; ++tries) {
        name.assign(pattern.begin(), pattern.end());
        name.push_back('\0');
        fd = mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0)
            return Fail(errno);
        // Held until the rename, the lock tells a clean-up that the file is in use;
        // one that took the file before the lock has removed it, and a new name is
        // drawn.
        struct stat byName {
        }, byFd{};
        if (flock(fd, LOCK_EX) != 0 || lstat(name.data(), &byName) != 0 || fstat(fd, &byFd) != 0 ||
            byName.st_ino != byFd.st_ino || byName.st_dev != byFd.st_dev) {
            const int err = errno;
            close(fd);
            fd = -1;
            if (tries == 100)
                return Fail(err != 0 ? err : EEXIST);
        }
    }
    handle_ = fd;
    temp_ = name.data();
    position_ = size_ = 0;
    flushed_ = false;
    return true;
}

bool AtomicFile::Write(const void* data, std::size_t size) {
    if (error_ != 0 || handle_ == kNone || flushed_)
        return Fail(error_ != 0 ? error_ : EBADF);
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n =
            pwrite(static_cast<int>(handle_), bytes, size, static_cast<off_t>(position_));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return Fail(n < 0 ? errno : EIO);
        bytes += n;
        size -= static_cast<std::size_t>(n);
        position_ += static_cast<std::uint64_t>(n);
        if (position_ > size_)
            size_ = position_;
    }
    return true;
}

bool AtomicFile::Seek(std::uint64_t offset) {
    if (error_ != 0 || handle_ == kNone || flushed_)
        return Fail(error_ != 0 ? error_ : EBADF);
    if (offset > size_)
        return Fail(EINVAL);
    position_ = offset;
    return true;
}

bool AtomicFile::CloseTemp() {
    const int fd = static_cast<int>(handle_);
    handle_ = kNone;
    return close(fd) == 0;
}

bool AtomicFile::Settle() {
    if (error_ != 0 || handle_ == kNone || flushed_)
        return Fail(error_ != 0 ? error_ : EBADF);
    const int fd = static_cast<int>(handle_);
    mode_t mode = static_cast<mode_t>(mode_ ? *mode_ : fileio::NewFileMode());
    if (!mode_) {
        // A file that is replaced keeps its permissions; a link is not looked through.
        struct stat old {};
        if (lstat(target_.c_str(), &old) == 0 && S_ISREG(old.st_mode))
            mode = old.st_mode & 07777;
    }
    if (fchmod(fd, mode) != 0)
        return Fail(errno);
    if (modified_) {
        const struct timespec times[2] = {{*modified_, modifiedNs_}, {*modified_, modifiedNs_}};
        if (futimens(fd, times) != 0)
            return Fail(errno);
    }
    return true;
}

bool AtomicFile::Flush() {
    if (!Settle())
        return false;
    if (!scratch_ && fsync(static_cast<int>(handle_)) != 0)
        return Fail(errno);
    // The file stays open, and locked, until it has its name.
    flushed_ = true;
    return true;
}

bool AtomicFile::FlushTogether(const std::vector<AtomicFile*>& files) {
    bool ok = true;
    std::vector<AtomicFile*> settled;
    for (AtomicFile* f : files) {
        if (f->Settle())
            settled.push_back(f);
        else
            ok = false;
    }
    // One syncfs writes every file of the file system and waits for the disk once.
    // Files on more than one file system, or a syncfs that fails, are flushed one
    // by one instead.
    bool oneSystem = !settled.empty();
    dev_t device = 0;
    for (AtomicFile* f : settled) {
        struct stat st {};
        if (fstat(static_cast<int>(f->handle_), &st) != 0 ||
            (f != settled.front() && st.st_dev != device)) {
            oneSystem = false;
            break;
        }
        device = st.st_dev;
    }
    if (oneSystem && syncfs(static_cast<int>(settled.front()->handle_)) == 0) {
        for (AtomicFile* f : settled)
            f->flushed_ = true;
        return ok;
    }
    for (AtomicFile* f : settled) {
        if (!f->scratch_ && fsync(static_cast<int>(f->handle_)) != 0) {
            f->Fail(errno);
            ok = false;
        } else {
            f->flushed_ = true;
        }
    }
    return ok;
}

bool AtomicFile::Commit() {
    if (!flushed_ && !Flush())
        return false;
    if (error_ != 0 || temp_.empty())
        return Fail(error_ != 0 ? error_ : EBADF);
    // rename replaces a link at the target itself, never what it points to.
    if (rename(temp_.c_str(), target_.c_str()) != 0)
        return Fail(errno);
    temp_.clear();
    // The data is on the disk and named: a failing close changes nothing.
    CloseTemp();
    return true;
}

void AtomicFile::Abandon() {
    if (handle_ != kNone)
        CloseTemp();
    flushed_ = false;
    if (!temp_.empty()) {
        unlink(temp_.c_str());
        temp_.clear();
    }
}

} // namespace mailstow
