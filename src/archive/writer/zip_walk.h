#pragma once

#include "util/file_io.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Which files a Zip run takes: the folder walk below the root folder and the
// matching of file specifications against names.
namespace mailstow::zipengine {

struct FileItem {
    std::string path; // on disk
    std::uint64_t size = 0;
    std::int64_t mtime = 0; // seconds since 1970-01-01 UTC
    std::uint16_t mode = 0; // POSIX permission bits
    bool folder = false;
    bool utf8 = false; // name written in UTF-8 with the ZIP UTF-8 flag

    // The member name as UTF-8 text, for messages.
    const char* Shown() const { return shown_ ? shown_->c_str() : path.c_str() + shownAt_; }
    void SetShown(const std::string& shown);
    // The member name as the archive carries it, "/" separated.
    const char* Name() const { return name_ ? name_->c_str() : Shown(); }
    void SetName(const std::string& name);
    // Where the shown name begins in path, when it is the end of it.
    std::optional<std::uint32_t> ShownAt() const {
        return shown_ ? std::nullopt : std::optional<std::uint32_t>(shownAt_);
    }

  private:
    // Tens of thousands of these are held at once: a name is kept apart only
    // when it is not simply the end of the path, as it is with native "/"
    // separators and a plain ASCII name.
    std::uint32_t shownAt_ = 0;
    std::unique_ptr<std::string> shown_;
    std::unique_ptr<std::string> name_;
};

struct WalkRules {
    std::string root; // the specifications are relative to it
    bool recurse = false;
    bool hidden = false;       // names beginning with "." are taken too
    bool folderEntries = true; // a folder gets a member of its own
    bool junkFolders = false;  // members are named by the file name alone
    // The archive being written, which never goes into itself.
    std::optional<fileio::Status> archive;
};

// Windows-style wildcard match ("*", "?"; "*.*" matches every name), without
// regard to case.
bool WildcardMatch(const std::string& pattern, const std::string& name);
bool HasWildcard(const std::string& s);

// The files and folders the file patterns name, in archive order, each once and
// with its member name. A pattern without a wildcard that names nothing is
// handed to notMatched. False when two files would get one member name.
bool CollectFiles(const WalkRules& rules, const std::vector<std::string>& specs,
                  std::vector<FileItem>& items,
                  const std::function<void(const std::string& pattern)>& notMatched);

} // namespace mailstow::zipengine
