#include "support/PeakMemory.h"

#include <fstream>
#include <string>

namespace mailstow::test {

namespace {

// A "VmRSS:" or "VmHWM:" line of /proc/self/status, in bytes.
std::optional<std::uint64_t> StatusBytes(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return std::stoull(line.substr(field.size())) * 1024;
    return std::nullopt;
}

} // namespace

std::optional<std::uint64_t> PeakGrowth(const std::function<void()>& work) {
    {
        // "5" resets the peak to the present size (Linux 4.0 and later).
        std::ofstream reset("/proc/self/clear_refs");
        if (!(reset << "5" << std::flush)) {
            work();
            return std::nullopt;
        }
    }
    std::optional<std::uint64_t> before = StatusBytes("VmRSS:");
    work();
    std::optional<std::uint64_t> peak = StatusBytes("VmHWM:");
    if (!before || !peak)
        return std::nullopt;
    return *peak > *before ? *peak - *before : 0;
}

} // namespace mailstow::test
