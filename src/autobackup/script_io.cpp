#include "autobackup/script_io.h"

#include "util/Error.h"
#include "util/path.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace mailstow::script_io {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSource = "ScriptCFG";

fs::path FsPath(const std::string& p) {
#ifdef _WIN32
    return fs::path(std::u8string(p.begin(), p.end()));
#else
    return fs::path(p);
#endif
}

#ifdef _WIN32

[[noreturn]] void Fail(const std::string& what, const std::string& path) {
    throw Error(75, kSource, what + " " + path + " (error " + std::to_string(GetLastError()) + ")");
}

#else

[[noreturn]] void Fail(const std::string& what, const std::string& path) {
    throw Error(75, kSource, what + " " + path + ": " + std::strerror(errno));
}

#endif

// The temporary file sits in the script's own folder so the final move cannot
// cross file systems.
std::string TempPrefix(const std::string& path) {
    std::string name = path::FileName(path);
    return path.substr(0, path.size() - name.size()) + "." + name + ".";
}

} // namespace

long long FileLength(const std::string& path) {
    std::error_code ec;
    auto size = fs::file_size(FsPath(path), ec);
    if (ec)
        throw Error(53, kSource, "File not found: " + path);
    return static_cast<long long>(size);
}

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(FsPath(path), std::ios::binary);
    if (!in)
        throw Error(75, kSource, "Cannot open the script file " + path);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw Error(57, kSource, "Cannot read the script file " + path);
    return bytes;
}

#ifdef _WIN32

void SaveWholeFile(const std::string& path, const std::string& bytes) {
    std::wstring target = FsPath(path).wstring();
    std::wstring tmp;
    HANDLE h = INVALID_HANDLE_VALUE;
    for (unsigned n = GetTickCount() & 0xFFFF, tries = 0; tries < 100; ++n, ++tries) {
        tmp = FsPath(TempPrefix(path) + std::to_string(n) + ".tmp").wstring();
        h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
        if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    if (h == INVALID_HANDLE_VALUE)
        Fail("Cannot create the script file", path);
    DWORD written = 0;
    bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
              written == bytes.size() && FlushFileBuffers(h);
    CloseHandle(h);
    if (!ok || !MoveFileExW(tmp.c_str(), target.c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DWORD err = GetLastError();
        DeleteFileW(tmp.c_str());
        SetLastError(err);
        Fail("Cannot write the script file", path);
    }
}

#else

void SaveWholeFile(const std::string& path, const std::string& bytes) {
    std::string tmp = TempPrefix(path) + "XXXXXX";
    // mkstemp creates the file with mode 0600: the password is only complemented.
    int fd = mkstemp(tmp.data());
    if (fd < 0)
        Fail("Cannot create the script file", path);
    size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (ok && fsync(fd) != 0)
        ok = false;
    if (close(fd) != 0)
        ok = false;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        unlink(tmp.c_str());
        errno = err;
        Fail("Cannot write the script file", path);
    }
}

#endif

} // namespace mailstow::script_io
