#include "mailstore/ByteSource.h"

#include <cstring>

namespace mailstow::mailstore {

bool MemorySource::ReadAt(std::uint64_t offset, void* out, std::size_t size) {
    if (offset > data_.size() || size > data_.size() - offset)
        return false;
    if (size > 0)
        std::memcpy(out, data_.data() + offset, size);
    return true;
}

} // namespace mailstow::mailstore
