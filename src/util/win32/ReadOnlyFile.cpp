#include "util/ReadOnlyFile.h"

#include "util/win32/wide.h"

namespace mailstow {

namespace {

HANDLE AsHandle(std::intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}

} // namespace

bool ReadOnlyFile::Open(const std::string& path) {
    Close();
    // The link itself is opened, not what it points to; reading it then fails.
    HANDLE h = CreateFileW(win32::Wide(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error_ = static_cast<int>(GetLastError());
        return false;
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
    error_ = 0;
    return true;
}

void ReadOnlyFile::Close() {
    if (handle_ != kNone)
        ::CloseHandle(AsHandle(handle_));
    handle_ = kNone;
}

long long ReadOnlyFile::Read(void* buffer, std::size_t size) {
    if (handle_ == kNone) {
        error_ = ERROR_INVALID_HANDLE;
        return -1;
    }
    const DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD got = 0;
    if (!ReadFile(AsHandle(handle_), buffer, want, &got, nullptr)) {
        error_ = static_cast<int>(GetLastError());
        return -1;
    }
    return got;
}

} // namespace mailstow
