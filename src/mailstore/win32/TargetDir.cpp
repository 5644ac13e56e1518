#include "mailstore/TargetDir.h"

#include <filesystem>
#include <vector>
#include <windows.h>

namespace mailstow::mailstore {

namespace {

std::filesystem::path Fs(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

bool IsPlainFolder(const std::filesystem::path& p) {
    const DWORD a = GetFileAttributesW(p.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) &&
           !(a & FILE_ATTRIBUTE_REPARSE_POINT);
}

class WinFile : public OutFile {
  public:
    explicit WinFile(HANDLE h) : h_(h) {}
    ~WinFile() override {
        if (h_ != INVALID_HANDLE_VALUE)
            CloseHandle(h_);
    }
    bool Write(const char* data, std::size_t size) override {
        buf_.insert(buf_.end(), data, data + size);
        return buf_.size() < (1u << 16) || Flush();
    }
    bool Close() override {
        Flush();
        if (h_ != INVALID_HANDLE_VALUE && !CloseHandle(h_))
            ok_ = false;
        h_ = INVALID_HANDLE_VALUE;
        return ok_;
    }

  private:
    bool Flush() {
        std::size_t at = 0;
        while (ok_ && at < buf_.size()) {
            DWORD put = 0;
            if (!WriteFile(h_, buf_.data() + at, static_cast<DWORD>(buf_.size() - at), &put,
                           nullptr) ||
                put == 0)
                ok_ = false;
            at += put;
        }
        buf_.clear();
        return ok_;
    }
    HANDLE h_;
    bool ok_ = true;
    std::vector<char> buf_;
};

class WinDir : public TargetDir {
  public:
    explicit WinDir(std::filesystem::path p) : p_(std::move(p)) {}
    std::unique_ptr<TargetDir> SubDir(const std::string& name, std::string& error) override {
        const auto sub = p_ / Fs(name);
        CreateDirectoryW(sub.c_str(), nullptr);
        if (!IsPlainFolder(sub)) {
            error = "a file or link of that name is in the way";
            return nullptr;
        }
        return std::make_unique<WinDir>(sub);
    }
    std::unique_ptr<OutFile> NewFile(const std::string& name, std::string& used,
                                     std::string& error) override {
        const std::size_t dot = name.rfind('.');
        const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
        const std::string ext = stem.size() == name.size() ? "" : name.substr(dot);
        for (int n = 1; n < 10000; ++n) {
            used = n == 1 ? name : stem + " (" + std::to_string(n) + ")" + ext;
            HANDLE h = CreateFileW((p_ / Fs(used)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
            if (h != INVALID_HANDLE_VALUE)
                return std::make_unique<WinFile>(h);
            if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) {
                error = "cannot create the file (error " + std::to_string(GetLastError()) + ")";
                return nullptr;
            }
        }
        error = "too many files of that name";
        return nullptr;
    }
    bool Exists(const std::string& name) override {
        return GetFileAttributesW((p_ / Fs(name)).c_str()) != INVALID_FILE_ATTRIBUTES;
    }

  private:
    std::filesystem::path p_;
};

} // namespace

std::unique_ptr<TargetDir> OpenTargetDir(const std::string& path, std::string& error) {
    const auto p = Fs(path);
    CreateDirectoryW(p.c_str(), nullptr);
    if (!IsPlainFolder(p)) {
        error = "not a folder";
        return nullptr;
    }
    return std::make_unique<WinDir>(p);
}

} // namespace mailstow::mailstore
