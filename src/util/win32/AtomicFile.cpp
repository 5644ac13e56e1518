#include "util/AtomicFile.h"

#include "util/leftovers.h"
#include "util/path.h"
#include "util/win32/wide.h"

namespace mailstow {

namespace {

HANDLE AsHandle(std::intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}

} // namespace

AtomicFile::AtomicFile(std::string target) : target_(std::move(target)) {}

bool AtomicFile::Fail(int error) {
    if (error_ == 0)
        error_ = error != 0 ? error : ERROR_GEN_FAILURE;
    Abandon();
    return false;
}

bool AtomicFile::Open() {
    if (error_ != 0 || handle_ != kNone)
        return Fail(error_ != 0 ? error_ : ERROR_BUSY);
    std::string folder = path::Parent(target_);
    if (folder.empty())
        folder = ".";
    RemoveStaleTempFiles(folder);
    // CREATE_NEW is the test: a name someone else holds is never taken over.
    const unsigned start = GetTickCount() & 0xFFFF;
    for (unsigned tries = 0; tries < 1000; ++tries) {
        const std::string name =
            path::Join(folder, "~mailstow-" + std::to_string(start + tries) + ".tmp");
        HANDLE h = CreateFileW(win32::Wide(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            handle_ = reinterpret_cast<std::intptr_t>(h);
            temp_ = name;
            position_ = size_ = 0;
            flushed_ = false;
            return true;
        }
        const DWORD err = GetLastError();
        if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS)
            return Fail(static_cast<int>(err));
    }
    return Fail(ERROR_FILE_EXISTS);
}

bool AtomicFile::Write(const void* data, std::size_t size) {
    if (error_ != 0 || handle_ == kNone)
        return Fail(error_ != 0 ? error_ : ERROR_INVALID_HANDLE);
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(position_);
    if (!SetFilePointerEx(AsHandle(handle_), at, nullptr, FILE_BEGIN))
        return Fail(static_cast<int>(GetLastError()));
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD done = 0;
        if (!WriteFile(AsHandle(handle_), bytes, want, &done, nullptr) || done == 0)
            return Fail(static_cast<int>(GetLastError()));
        bytes += done;
        size -= done;
        position_ += done;
        if (position_ > size_)
            size_ = position_;
    }
    return true;
}

bool AtomicFile::Seek(std::uint64_t offset) {
    if (error_ != 0 || handle_ == kNone)
        return Fail(error_ != 0 ? error_ : ERROR_INVALID_HANDLE);
    if (offset > size_)
        return Fail(ERROR_NEGATIVE_SEEK);
    position_ = offset;
    return true;
}

bool AtomicFile::CloseTemp() {
    HANDLE h = AsHandle(handle_);
    handle_ = kNone;
    return ::CloseHandle(h) != 0;
}

bool AtomicFile::Flush() {
    if (error_ != 0 || handle_ == kNone)
        return Fail(error_ != 0 ? error_ : ERROR_INVALID_HANDLE);
    if (modified_) {
        const ULONGLONG ticks = static_cast<ULONGLONG>(*modified_ * 10000000LL + modifiedNs_ / 100 +
                                                       win32::kUnixEpochTicks);
        FILETIME ft;
        ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
        ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
        if (!SetFileTime(AsHandle(handle_), nullptr, &ft, &ft))
            return Fail(static_cast<int>(GetLastError()));
    }
    if (!scratch_ && !FlushFileBuffers(AsHandle(handle_)))
        return Fail(static_cast<int>(GetLastError()));
    if (!CloseTemp())
        return Fail(static_cast<int>(GetLastError()));
    flushed_ = true;
    return true;
}

// Windows has no flush of a whole volume that a program without administrator
// rights may call: each file waits for the disk on its own.
bool AtomicFile::FlushTogether(const std::vector<AtomicFile*>& files) {
    bool ok = true;
    for (AtomicFile* f : files)
        ok = f->Flush() && ok;
    return ok;
}

bool AtomicFile::Commit() {
    if (!flushed_ && !Flush())
        return false;
    if (error_ != 0 || temp_.empty())
        return Fail(error_ != 0 ? error_ : ERROR_INVALID_HANDLE);
    // The move replaces a link at the target itself, never what it points to.
    if (!MoveFileExW(win32::Wide(temp_).c_str(), win32::Wide(target_).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return Fail(static_cast<int>(GetLastError()));
    temp_.clear();
    return true;
}

void AtomicFile::Abandon() {
    if (handle_ != kNone)
        CloseTemp();
    flushed_ = false;
    if (!temp_.empty()) {
        DeleteFileW(win32::Wide(temp_).c_str());
        temp_.clear();
    }
}

} // namespace mailstow
