#include "mailstore/ByteSource.h"

#include <filesystem>
#include <windows.h>

namespace mailstow::mailstore {

namespace {

std::wstring Wide(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())).wstring();
}

bool ReadAll(HANDLE h, std::uint64_t offset, void* out, std::size_t size) {
    auto* p = static_cast<char*>(out);
    while (size > 0) {
        OVERLAPPED ov{};
        ov.Offset = static_cast<DWORD>(offset);
        ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        DWORD got = 0;
        if (!ReadFile(h, p, want, &got, &ov) || got == 0)
            return false;
        p += got;
        offset += got;
        size -= got;
    }
    return true;
}

class FileSource : public ByteSource {
  public:
    FileSource(HANDLE h, std::uint64_t size) : h_(h), size_(size) {}
    ~FileSource() override { CloseHandle(h_); }
    std::uint64_t Size() const override { return size_; }
    bool ReadAt(std::uint64_t offset, void* out, std::size_t size) override {
        if (offset > size_ || size > size_ - offset)
            return false;
        return ReadAll(h_, offset, out, size);
    }

  private:
    HANDLE h_;
    std::uint64_t size_;
};

} // namespace

std::unique_ptr<ByteSource> OpenFileSource(const std::string& path, std::string& error) {
    HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = "cannot open the file (error " + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h, &size) || GetFileType(h) != FILE_TYPE_DISK) {
        error = "not a plain file";
        CloseHandle(h);
        return nullptr;
    }
    return std::make_unique<FileSource>(h, static_cast<std::uint64_t>(size.QuadPart));
}

std::unique_ptr<ScratchFile> ScratchFile::Create(std::string& error) {
    wchar_t dir[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    if (!GetTempPathW(MAX_PATH, dir) || !GetTempFileNameW(dir, L"msw", 0, name)) {
        error = "cannot make a scratch file";
        return nullptr;
    }
    HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = "cannot make a scratch file";
        return nullptr;
    }
    std::unique_ptr<ScratchFile> file(new ScratchFile);
    file->handle_ = reinterpret_cast<std::intptr_t>(h);
    return file;
}

ScratchFile::~ScratchFile() {
    if (handle_ != -1)
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool ScratchFile::Append(const void* data, std::size_t size) {
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        OVERLAPPED ov{};
        ov.Offset = static_cast<DWORD>(size_);
        ov.OffsetHigh = static_cast<DWORD>(size_ >> 32);
        const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        DWORD put = 0;
        if (!WriteFile(h, p, want, &put, &ov) || put == 0)
            return false;
        p += put;
        size_ += put;
        size -= put;
    }
    return true;
}

bool ScratchFile::ReadAt(std::uint64_t offset, void* out, std::size_t size) {
    if (offset > size_ || size > size_ - offset)
        return false;
    return ReadAll(reinterpret_cast<HANDLE>(handle_), offset, out, size);
}

} // namespace mailstow::mailstore
