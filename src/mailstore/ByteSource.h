#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Random access to the bytes of a store or an address book, whether it lies on a
// disk or was taken out of a backup. Readers ask for what they need and check every
// offset against Size() first.
namespace mailstow::mailstore {

class ByteSource {
  public:
    virtual ~ByteSource() = default;
    virtual std::uint64_t Size() const = 0;
    // Exactly size bytes at offset, or false (past the end, or the system failed).
    virtual bool ReadAt(std::uint64_t offset, void* out, std::size_t size) = 0;
};

// Bytes held in memory (tests and fuzzing).
class MemorySource : public ByteSource {
  public:
    explicit MemorySource(std::string data) : data_(std::move(data)) {}
    std::uint64_t Size() const override { return data_.size(); }
    bool ReadAt(std::uint64_t offset, void* out, std::size_t size) override;

  private:
    std::string data_;
};

// Small reads served from a window of the source read at once: a message's blocks
// lie one after another, and one system call per block of 512 bytes would cost
// more than the copy.
std::unique_ptr<ByteSource> WithReadAhead(std::unique_ptr<ByteSource> inner);

// A file opened once, never through a symbolic link at its last component; nothing
// when it cannot be opened (error holds the reason).
std::unique_ptr<ByteSource> OpenFileSource(const std::string& path, std::string& error);

// An unnamed scratch file in the temporary folder that is gone when closed: a store
// taken out of a backup is read from it. Append, then read.
class ScratchFile : public ByteSource {
  public:
    static std::unique_ptr<ScratchFile> Create(std::string& error);
    ~ScratchFile() override;
    bool Append(const void* data, std::size_t size);
    std::uint64_t Size() const override { return size_; }
    bool ReadAt(std::uint64_t offset, void* out, std::size_t size) override;

  private:
    ScratchFile() = default;
    std::intptr_t handle_ = -1;
    std::uint64_t size_ = 0;
};

} // namespace mailstow::mailstore
