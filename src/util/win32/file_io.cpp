#include "util/file_io.h"

#include "util/win32/wide.h"

namespace mailstow::fileio {

namespace {

void Report(int* error, DWORD value) {
    if (error)
        *error = static_cast<int>(value);
}

// One call answers kind, size, time and identity; a link is opened itself when
// it is not to be followed.
Status StatusOf(const std::string& path, bool follow) {
    Status s;
    const std::wstring wide = win32::Wide(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        s.error = static_cast<int>(GetLastError());
        return s;
    }
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE h = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, flags, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    bool known = false;
    if (h != INVALID_HANDLE_VALUE) {
        known = GetFileInformationByHandle(h, &info) != 0;
        CloseHandle(h);
    } else if (follow && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        // A link that leads nowhere.
        s.error = static_cast<int>(GetLastError());
        return s;
    }
    const DWORD a = known ? info.dwFileAttributes : attributes;
    if (!follow && (a & FILE_ATTRIBUTE_REPARSE_POINT))
        s.kind = Kind::Link;
    else if (a & FILE_ATTRIBUTE_DIRECTORY)
        s.kind = Kind::Folder;
    else if (a & FILE_ATTRIBUTE_DEVICE)
        s.kind = Kind::Other;
    else
        s.kind = Kind::File;
    s.mode = (a & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    if (s.kind == Kind::Folder)
        s.mode |= 0111;
    if (known) {
        s.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
        const long long ticks = static_cast<long long>(
            (static_cast<ULONGLONG>(info.ftLastWriteTime.dwHighDateTime) << 32) |
            info.ftLastWriteTime.dwLowDateTime);
        s.modified = (ticks - win32::kUnixEpochTicks) / 10000000LL;
        s.device = info.dwVolumeSerialNumber;
        s.node = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    return s;
}

} // namespace

Status LinkStatus(const std::string& path) {
    return StatusOf(path, false);
}

Status TargetStatus(const std::string& path) {
    return StatusOf(path, true);
}

std::optional<std::vector<std::string>> ListFolder(const std::string& folder, int* error) {
    std::string pattern = folder.empty() ? std::string(".") : folder;
    if (pattern.back() != '\\' && pattern.back() != '/')
        pattern.push_back('\\');
    pattern.push_back('*');
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileW(win32::Wide(pattern).c_str(), &fd);
    if (find == INVALID_HANDLE_VALUE) {
        Report(error, GetLastError());
        return std::nullopt;
    }
    std::vector<std::string> names;
    do {
        const std::wstring name = fd.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(win32::Utf8(name));
    } while (FindNextFileW(find, &fd));
    const DWORD last = GetLastError();
    FindClose(find);
    if (last != ERROR_NO_MORE_FILES) {
        Report(error, last);
        return std::nullopt;
    }
    Report(error, 0);
    return names;
}

bool MakeFolder(const std::string& path, int* error) {
    const std::wstring wide = win32::Wide(path);
    if (CreateDirectoryW(wide.c_str(), nullptr)) {
        Report(error, 0);
        return true;
    }
    const DWORD failed = GetLastError();
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (failed == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        Report(error, 0);
        return true;
    }
    Report(error, failed);
    return false;
}

bool RemoveFile(const std::string& path, int* error) {
    if (DeleteFileW(win32::Wide(path).c_str())) {
        Report(error, 0);
        return true;
    }
    const DWORD failed = GetLastError();
    if (failed == ERROR_FILE_NOT_FOUND) {
        Report(error, 0);
        return true;
    }
    Report(error, failed);
    return false;
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
    HANDLE h =
        CreateFileW(win32::Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::string bytes;
    char buffer[65536];
    bool ok = true;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(h, buffer, sizeof buffer, &got, nullptr)) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        bytes.append(buffer, got);
    }
    CloseHandle(h);
    if (!ok)
        return std::nullopt;
    return bytes;
}

std::string ErrorText(int error) {
    char* text = nullptr;
    const DWORD n = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string out = n > 0 && text ? std::string(text, n) : "error " + std::to_string(error);
    if (text)
        LocalFree(text);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
        out.pop_back();
    return out;
}

// The rule Linux keeps, so that one backup takes the same files on both systems:
// a name that begins with ".". The hidden attribute needs the entry to exist, which
// a restore's target does not yet.
bool IsHiddenName(const std::string& name) {
    return !name.empty() && name.front() == '.';
}

std::string FailureText(const std::string& what, int error) {
    return what + " (error " + std::to_string(error) + ")";
}

unsigned NewFileMode(unsigned requested) {
    return requested;
}

} // namespace mailstow::fileio
