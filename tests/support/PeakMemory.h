#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace mailstow::test {

// Runs work and answers how far the process's peak resident size rose above
// what it held before, in bytes; nothing where the system cannot tell (the
// peak cannot be reset), so that a test can skip rather than guess.
std::optional<std::uint64_t> PeakGrowth(const std::function<void()>& work);

} // namespace mailstow::test
