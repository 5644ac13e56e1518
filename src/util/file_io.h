#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The file system as the engines see it, declared once and implemented per platform
// (posix/file_io.cpp, win32/file_io.cpp), so that no engine needs a system header.
// Nothing here throws: a failure comes back with the system's error number (errno
// on POSIX, GetLastError on Windows).
namespace mailstow::fileio {

enum class Kind { Missing, File, Folder, Link, Other };

struct Status {
    Kind kind = Kind::Missing;
    std::uint64_t size = 0;
    // Seconds since 1970-01-01 UTC.
    std::int64_t modified = 0;
    // Permission bits as POSIX has them; on Windows 0444 for a read-only entry.
    unsigned mode = 0;
    // Two names of one file give the same pair.
    std::uint64_t device = 0;
    std::uint64_t node = 0;
    // Why the entry is Missing.
    int error = 0;
};

// The entry at path itself: a symbolic link (or junction) is a Link, never followed.
Status LinkStatus(const std::string& path);
// What path leads to, through any symbolic links.
Status TargetStatus(const std::string& path);

// The names in a folder, without "." and "..", in the order the system lists them;
// nothing when it cannot be listed (*error says why).
std::optional<std::vector<std::string>> ListFolder(const std::string& folder, int* error = nullptr);

// Makes one folder (not those above it). True when it was made or a folder of that
// name is there already.
bool MakeFolder(const std::string& path, int* error = nullptr);

// Removes a file (or a symbolic link, not what it points to). True when it is gone,
// also when it was never there.
bool RemoveFile(const std::string& path, int* error = nullptr);

// The whole content of a file (through symbolic links); nothing when it cannot be
// opened or read. Reads to the end, so files whose size the system does not know
// (/proc) come whole too.
std::optional<std::string> ReadWholeFile(const std::string& path);

// Whether an entry of this name (one component, not a path) is hidden: never
// archived, copied into a backup, or written to by a restore. A name alone decides,
// so a path that does not exist yet is judged too.
bool IsHiddenName(const std::string& name);

// The system's text for an error number.
std::string ErrorText(int error);
// what with the system's error, the way each platform has always shown it:
// "what: text" on POSIX, "what (error N)" on Windows.
std::string FailureText(const std::string& what, int error);

// The permission bits a new file gets when it asks for requested: without those
// of the process's umask (on Windows, requested as it is).
unsigned NewFileMode(unsigned requested = 0666);

} // namespace mailstow::fileio
