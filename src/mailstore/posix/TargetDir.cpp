#include "mailstore/TargetDir.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mailstow::mailstore {

namespace {

class PosixFile : public OutFile {
  public:
    explicit PosixFile(int fd) : fd_(fd) {}
    ~PosixFile() override {
        if (fd_ >= 0)
            ::close(fd_);
    }

  protected:
    bool WriteAll(const char* p, std::size_t n) override {
        while (n > 0) {
            const ssize_t w = ::write(fd_, p, n);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            p += w;
            n -= static_cast<std::size_t>(w);
        }
        return true;
    }
    bool CloseFile() override {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

class PosixDir : public TargetDir {
  public:
    explicit PosixDir(int fd) : fd_(fd) {}
    ~PosixDir() override { ::close(fd_); }

    std::unique_ptr<TargetDir> SubDir(const std::string& name, std::string& error) override {
        if (::mkdirat(fd_, name.c_str(), 0777) != 0 && errno != EEXIST) {
            error = std::strerror(errno);
            return nullptr;
        }
        const int fd = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            error = errno == ENOTDIR || errno == ELOOP ? "a file or link of that name is in the way"
                                                       : std::strerror(errno);
            return nullptr;
        }
        return std::make_unique<PosixDir>(fd);
    }

    bool Exists(const std::string& name) override {
        struct stat st {};
        return ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    }

  protected:
    std::unique_ptr<OutFile> CreateNew(const std::string& name, bool& taken,
                                       std::string& error) override {
        const int fd =
            ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0)
            return std::make_unique<PosixFile>(fd);
        taken = errno == EEXIST;
        error = std::strerror(errno);
        return nullptr;
    }

  private:
    int fd_;
};

} // namespace

std::unique_ptr<TargetDir> OpenTargetDir(const std::string& path, std::string& error) {
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
        error = std::strerror(errno);
        return nullptr;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = errno == ENOTDIR || errno == ELOOP ? "not a folder" : std::strerror(errno);
        return nullptr;
    }
    return std::make_unique<PosixDir>(fd);
}

} // namespace mailstow::mailstore
