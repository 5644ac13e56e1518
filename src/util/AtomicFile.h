#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mailstow {

// Replaces a file as a whole or not at all. The bytes go to a temporary file beside
// the target (so the rename never crosses file systems), which on Commit is flushed
// to the disk and renamed over the target. A symbolic link at the target is replaced
// itself, never followed. Destroyed, abandoned or failed before the rename, the
// temporary file goes and the target stays as it was.
//
// Failures come back as false, with the system's error number in Error(); after one,
// every later call fails too.
class AtomicFile {
  public:
    explicit AtomicFile(std::string target);
    ~AtomicFile() { Abandon(); }
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file.
    bool Open();
    bool Write(const void* data, std::size_t size);
    bool Write(std::string_view bytes) { return Write(bytes.data(), bytes.size()); }
    // Moves where the next write goes, counted from the start; beyond the end is
    // refused.
    bool Seek(std::uint64_t offset);
    std::uint64_t Position() const { return position_; }
    std::uint64_t Size() const { return size_; }

    // Permission bits for the file (POSIX; Windows has no use for them). Without
    // them, a file that replaces a plain file keeps that file's bits and a new one
    // gets NewFileMode().
    void SetMode(unsigned mode) { mode_ = mode; }
    // The file's modification (and access) time, since 1970-01-01 UTC; without it,
    // the time of writing.
    void SetModified(std::int64_t seconds, long nanoseconds = 0) {
        modified_ = seconds;
        modifiedNs_ = nanoseconds;
    }

    // For a file in a scratch folder, which a crash throws away anyway: Flush then
    // leaves the data to the system instead of waiting for the disk. The rename
    // still comes only after every byte was written.
    void SetScratch() { scratch_ = true; }

    // Gives the file its mode and time, flushes it to the disk and closes it: what
    // is left is the rename. Nothing can be written after it.
    bool Flush();
    // Flush for many files at once, each written and not yet flushed: where the
    // system can, one wait for the disk serves them all, which for thousands of
    // small files is the difference between seconds and minutes. False when any
    // failed; each file's own Error() says which.
    static bool FlushTogether(const std::vector<AtomicFile*>& files);
    // Flushes, when that is not done yet, and renames the file over the target.
    bool Commit();
    // Removes the temporary file; the target stays as it was.
    void Abandon();

    int Error() const { return error_; }
    const std::string& Target() const { return target_; }

  private:
    bool Fail(int error);
    bool CloseTemp();
    // Flush without the wait for the disk.
    bool Settle();

    static constexpr std::intptr_t kNone = -1;
    std::string target_;
    std::string temp_;
    std::intptr_t handle_ = kNone;
    bool flushed_ = false;
    bool scratch_ = false;
    std::uint64_t position_ = 0;
    std::uint64_t size_ = 0;
    std::optional<unsigned> mode_;
    std::optional<std::int64_t> modified_;
    long modifiedNs_ = 0;
    int error_ = 0;
};

} // namespace mailstow
