/*
 * Creates output folders and files on Windows. OpenTargetDir makes or accepts the top folder and
 * returns a WinDir; SubDir goes one level down, and CreateNew returns a WinFile that owns the open
 * handle. Existing files are not overwritten, and a link is refused where a folder is expected.
 */
#include "mailstore/TargetDir.h"

#include <algorithm>
#include <filesystem>
#include <windows.h>

namespace mailstow::mailstore {

namespace {

// Going through u8string matters: a path built from a plain std::string would be read in the ANSI
// code page.
std::filesystem::path Fs(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The attributes are those of a link itself, not of its target, so a junction or symbolic link to
// a folder is refused.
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

  protected:
    bool WriteAll(const char* p, std::size_t n) override {
        while (n > 0) {
            // WriteFile counts in 32 bits, so 3 GiB goes out as three pieces of 1 GiB.
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30));
            DWORD put = 0;
            if (!WriteFile(h_, p, chunk, &put, nullptr) || put == 0)
                return false;
            p += put;
            n -= put;
        }
        return true;
    }
    bool CloseFile() override {
        // Cleared before closing, so the destructor does not close the handle again.
        const HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return CloseHandle(h) != 0;
    }

  private:
    HANDLE h_;
};

class WinDir : public TargetDir {
  public:
    explicit WinDir(std::filesystem::path p) : p_(std::move(p)) {}
    std::unique_ptr<TargetDir> SubDir(const std::string& name, std::string& error) override {
        const auto sub = p_ / Fs(name);
        // The result is ignored because the folder may already exist; the check below decides.
        CreateDirectoryW(sub.c_str(), nullptr);
        if (!IsPlainFolder(sub)) {
            error = "a file or link of that name is in the way";
            return nullptr;
        }
        return std::make_unique<WinDir>(sub);
    }
    bool Exists(const std::string& name) override {
        return GetFileAttributesW((p_ / Fs(name)).c_str()) != INVALID_FILE_ATTRIBUTES;
    }

  protected:
    std::unique_ptr<OutFile> CreateNew(const std::string& name, bool& taken,
                                       std::string& error) override {
        // CREATE_NEW tests and creates in one step, so a file that appears after an Exists call is
        // still kept. On success taken and error stay as the caller set them.
        HANDLE h = CreateFileW((p_ / Fs(name)).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            return std::make_unique<WinFile>(h);
        const DWORD last = GetLastError();
        taken = last == ERROR_FILE_EXISTS || last == ERROR_ALREADY_EXISTS;
        error = "cannot create the file (error " + std::to_string(last) + ")";
        return nullptr;
    }

  private:
    std::filesystem::path p_;
};

} // namespace

std::unique_ptr<TargetDir> OpenTargetDir(const std::string& path, std::string& error) {
    const auto p = Fs(path);
    // Makes the last folder only: for "C:\a\b" with no "C:\a" nothing is created and the check
    // below fails.
    CreateDirectoryW(p.c_str(), nullptr);
    if (!IsPlainFolder(p)) {
        error = "not a folder";
        return nullptr;
    }
    return std::make_unique<WinDir>(p);
}

} // namespace mailstow::mailstore
