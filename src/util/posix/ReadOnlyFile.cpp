#include "util/ReadOnlyFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace mailstow {

bool ReadOnlyFile::Open(const std::string& path) {
    Close();
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error_ = errno;
        return false;
    }
    handle_ = fd;
    error_ = 0;
    return true;
}

void ReadOnlyFile::Close() {
    if (handle_ != kNone)
        close(static_cast<int>(handle_));
    handle_ = kNone;
}

long long ReadOnlyFile::Read(void* buffer, std::size_t size) {
    if (handle_ == kNone) {
        error_ = EBADF;
        return -1;
    }
    for (;;) {
        const ssize_t n = read(static_cast<int>(handle_), buffer, size);
        if (n >= 0)
            return n;
        if (errno != EINTR) {
            error_ = errno;
            return -1;
        }
    }
}

} // namespace mailstow
