#include "mailstore/TargetDir.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace mailstow::mailstore {

namespace {

class PosixFile : public OutFile {
  public:
    explicit PosixFile(int fd) : fd_(fd) { buf_.reserve(kBuf); }
    ~PosixFile() override {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool Write(const char* data, std::size_t size) override {
        if (buf_.size() + size > kBuf && !Flush())
            return false;
        if (size >= kBuf)
            return WriteAll(data, size);
        buf_.insert(buf_.end(), data, data + size);
        return ok_;
    }
    bool Close() override {
        Flush();
        if (fd_ >= 0 && ::close(fd_) != 0)
            ok_ = false;
        fd_ = -1;
        return ok_;
    }

  private:
    static constexpr std::size_t kBuf = 1u << 16;
    bool Flush() {
        if (!buf_.empty())
            WriteAll(buf_.data(), buf_.size());
        buf_.clear();
        return ok_;
    }
    bool WriteAll(const char* p, std::size_t n) {
        while (ok_ && n > 0) {
            const ssize_t w = ::write(fd_, p, n);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                ok_ = false;
                break;
            }
            p += w;
            n -= static_cast<std::size_t>(w);
        }
        return ok_;
    }
    int fd_;
    bool ok_ = true;
    std::vector<char> buf_;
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

    std::unique_ptr<OutFile> NewFile(const std::string& name, std::string& used,
                                     std::string& error) override {
        const std::size_t dot = name.rfind('.');
        const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
        const std::string ext = stem.size() == name.size() ? "" : name.substr(dot);
        for (int n = 1; n < 10000; ++n) {
            used = n == 1 ? name : stem + " (" + std::to_string(n) + ")" + ext;
            const int fd = ::openat(fd_, used.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd >= 0)
                return std::make_unique<PosixFile>(fd);
            if (errno != EEXIST) {
                error = std::strerror(errno);
                return nullptr;
            }
        }
        error = "too many files of that name";
        return nullptr;
    }

    bool Exists(const std::string& name) override {
        struct stat st {};
        return ::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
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
