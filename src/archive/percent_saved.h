#pragma once

#include <cstdint>

namespace mailstow {

// Info-ZIP's percentage saved by compression, rounded half up; 0 when nothing was
// saved. The writer's messages and the reader's listing both show it.
inline int PercentSaved(std::uint64_t size, std::uint64_t compressed) {
    if (size <= compressed || size == 0)
        return 0;
    // Half percents, then rounded up.
    return static_cast<int>((200 * (size - compressed) / size + 1) / 2);
}

} // namespace mailstow
