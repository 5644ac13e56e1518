#include "mailstore/ByteSource.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace mailstow::mailstore {

bool MemorySource::ReadAt(std::uint64_t offset, void* out, std::size_t size) {
    if (offset > data_.size() || size > data_.size() - offset)
        return false;
    if (size > 0)
        std::memcpy(out, data_.data() + offset, size);
    return true;
}

namespace {

class ReadAheadSource : public ByteSource {
  public:
    explicit ReadAheadSource(std::unique_ptr<ByteSource> inner) : inner_(std::move(inner)) {}
    std::uint64_t Size() const override { return inner_->Size(); }
    bool ReadAt(std::uint64_t offset, void* out, std::size_t size) override {
        const std::uint64_t total = inner_->Size();
        if (offset > total || size > total - offset)
            return false;
        if (size == 0)
            return true;
        if (offset >= start_ && offset - start_ <= held_ && size <= held_ - (offset - start_)) {
            std::memcpy(out, window_.data() + (offset - start_), size);
            return true;
        }
        if (size >= kWindow / 2)
            return inner_->ReadAt(offset, out, size);
        window_.resize(kWindow);
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, total - offset));
        if (!inner_->ReadAt(offset, window_.data(), want)) {
            held_ = 0;
            return false;
        }
        start_ = offset;
        held_ = want;
        std::memcpy(out, window_.data(), size);
        return true;
    }

  private:
    // Small enough that a jump to an index record far away wastes little.
    static constexpr std::size_t kWindow = 1u << 16;
    std::unique_ptr<ByteSource> inner_;
    std::vector<char> window_;
    std::uint64_t start_ = 0;
    std::size_t held_ = 0;
};

} // namespace

std::unique_ptr<ByteSource> WithReadAhead(std::unique_ptr<ByteSource> inner) {
    if (!inner)
        return nullptr;
    return std::make_unique<ReadAheadSource>(std::move(inner));
}

} // namespace mailstow::mailstore
