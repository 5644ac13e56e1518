#pragma once

#include "archive/reader/unzip_engine.h"

#include "util/AtomicFile.h"

#include <zip.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mailstow::unzipengine {

// Extracts on threads of its own. libzip's archive handle is not safe for use by
// two threads, so each worker opens the archive for itself; the biggest member
// waiting goes first, so that the workers finish together.
class ExtractPool {
  public:
    // One member as the run hands it to a worker, and what came of it. Slots are
    // delivered in archive order, so the lines read as a one-thread run's would.
    struct Slot {
        zip_uint64_t index = 0;
        std::string name;
        std::string target;
        std::string password;
        zip_stat_t st{};
        unsigned mode = 0;
        bool job = false;
        bool place = false;
        bool test = false;
        bool encrypted = false;
        // What was said about the member: the planner's lines, then the worker's.
        std::vector<std::string> lines;
        long status = kOk;
        std::unique_ptr<AtomicFile> placed;
        // Guarded by the workers' mutex.
        bool done = false;
        // Bytes the worker has written so far, read by the run while it waits.
        std::atomic<std::uint64_t> written{0};
    };

    // Extracts (or tests) the member of slot through za, on the calling thread
    // when the run has no workers.
    static void Carry(const UnzipOptions& o, zip_t* za, Slot& slot,
                      const std::atomic<bool>& abandon);

    ExtractPool(const UnzipOptions& o, int count) : o_(o), count_(std::max(1, count)) {}
    ~ExtractPool() { Stop(); }
    ExtractPool(const ExtractPool&) = delete;
    ExtractPool& operator=(const ExtractPool&) = delete;

    void Hand(Slot& slot);
    // Waits until slot is done, calling idle now and then meanwhile.
    void Await(Slot& slot, const std::function<void()>& idle);
    bool Done(const Slot& slot);
    // Drops what has not started; what runs gives up its file.
    void Stop();

  private:
    void Work();

    const UnzipOptions& o_;
    const int count_;
    std::mutex mutex_;
    std::condition_variable wake_, finished_;
    std::vector<Slot*> waiting_;
    bool stopping_ = false;
    std::atomic<bool> abandon_{false};
    std::vector<std::thread> threads_;
};

} // namespace mailstow::unzipengine
