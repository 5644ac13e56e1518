#pragma once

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

} // namespace mailstow::zipengine
