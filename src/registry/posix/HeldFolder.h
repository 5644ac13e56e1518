#pragma once

#include <string>
#include <string_view>

struct stat;

// A folder held open by descriptor while the registry files in it are written, so
// that every file in it is named once and nothing another user swaps in between
// two steps is followed: files are opened with openat and O_NOFOLLOW, new ones
// with O_EXCL, and renamed within the held folder.
namespace mailstow::reg {

class HeldFolder {
  public:
    // Opens the folder; Ok() tells whether that worked, Error() why not.
    explicit HeldFolder(const std::string& path);
    ~HeldFolder();
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    bool Ok() const { return fd_ >= 0; }
    int Error() const { return error_; }
    int Fd() const { return fd_; }

    // Why another user could change what this folder holds ("" when none can).
    std::string WhyShared() const;
    // The plain file of that name in the folder, opened without following a link;
    // -1 with errno set otherwise (ELOOP for a link, EINVAL for no plain file).
    int OpenFile(const std::string& name, int flags) const;
    // A new file with a fresh name (name + ".mailstow-" and six characters), made
    // with O_EXCL and mode 0600; -1 with errno set when none can be made.
    int MakeScratch(const std::string& name, std::string& scratch) const;
    // Gives the scratch file its mode, flushes it and renames it over target; with
    // keepOld, an existing target is kept and EEXIST comes back. The scratch name
    // is removed on failure. 0 or an errno; fd is closed either way.
    int Install(int fd, const std::string& scratch, const std::string& target, unsigned mode,
                bool keepOld = false) const;
    void Remove(const std::string& name) const;

  private:
    int fd_ = -1;
    int error_ = 0;
};

// Why another user could change the file or folder so described ("" when none can):
// it belongs to someone else, or others (or a group not the user's own) may write it.
std::string WhyShared(const struct stat& st, std::string_view what);
// Writes all of bytes; false with errno set otherwise.
bool WriteAll(int fd, std::string_view bytes);
// Copies the whole of from (read from its start, whatever its offset) to the end
// of to; false with errno set otherwise.
bool CopyAll(int from, int to);

} // namespace mailstow::reg
