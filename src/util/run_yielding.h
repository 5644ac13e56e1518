#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <utility>

namespace mailstow {

// Runs one blocking call (a flush to disk, the deletion of a big file) on a thread of
// its own and yields while it lasts, so that the window keeps answering. The work
// must touch nothing the yield's handlers touch. Without a yield it runs in place.
template <class Work>
auto RunYielding(Work work, const std::function<void()>& yield) -> decltype(work()) {
    if (!yield)
        return work();
    auto result = std::async(std::launch::async, std::move(work));
    while (result.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
        yield();
    return result.get();
}

} // namespace mailstow
