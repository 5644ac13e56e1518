#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mailstow {

// A file open for reading, never through a symbolic link at its name: what is read
// is what a folder walk saw there. Closed with the object. Failures come back with
// the system's error number in Error().
class ReadOnlyFile {
  public:
    ReadOnlyFile() = default;
    ~ReadOnlyFile() { Close(); }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return handle_ != kNone; }
    // Up to size bytes (fewer only at the end or when the system hands fewer); 0 at
    // the end of the file, -1 on failure. Interrupted reads are taken up again.
    long long Read(void* buffer, std::size_t size);
    int Error() const { return error_; }

  private:
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t handle_ = kNone;
    int error_ = 0;
};

} // namespace mailstow
