#pragma once

#include <cstdint>
#include <functional>

namespace mailstow::zipengine {

// libzip compresses a member inside zip_close() without returning, so a big file
// would hold a single-threaded caller for as long as it takes. While one of these
// is alive, the byte source of the members calls it every few MB or ~50 ms; the
// caller yields to its event loop there. The last one made is the one called.
class ScopedReadYield {
  public:
    explicit ScopedReadYield(std::function<void()> yield);
    ~ScopedReadYield();
    ScopedReadYield(const ScopedReadYield&) = delete;
    ScopedReadYield& operator=(const ScopedReadYield&) = delete;

    // Off: the hook is never called (a benchmark compares the window with and
    // without it).
    static void SetEnabled(bool enabled);

  private:
    std::function<void()> previous_;
};

// While one of these is alive, each yield made inside a member's bytes is
// preceded by a report of how far into that member the archive is: done of total
// bytes read. A bar can then move within a member of hundreds of MB instead of
// standing still until its end. The last one made is the one called.
class ScopedMemberProgress {
  public:
    using Report = std::function<void(std::uint64_t done, std::uint64_t total)>;
    explicit ScopedMemberProgress(Report report);
    ~ScopedMemberProgress();
    ScopedMemberProgress(const ScopedMemberProgress&) = delete;
    ScopedMemberProgress& operator=(const ScopedMemberProgress&) = delete;

  private:
    Report previous_;
};

} // namespace mailstow::zipengine
