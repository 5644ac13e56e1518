#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Deflates the members of a run on worker threads, ahead of the writer, which takes
// the results member by member in the order they were added. A member is cut into
// chunks that are deflated on their own and joined with sync flushes into one
// stream, so one big file uses every worker too. zlib primes each chunk with the
// 32 KiB before it; libdeflate, about twice as fast, has no dictionary and loses
// only that much at each cut. Only a few chunks are ever in flight: memory stays
// flat however large the run.
namespace mailstow::zipengine {

class DeflatePool {
  public:
    // What the writer gets of a member, one chunk at a time.
    struct Piece {
        std::vector<unsigned char> bytes; // raw deflate data
        std::uint64_t inputSize = 0;
        std::uint32_t crc = 0; // of this chunk's input
        bool last = false;
        // The system's error number when the file could not be read; openFailed
        // when it could not be opened at all.
        int error = 0;
        bool openFailed = false;
    };

    enum class Compressor { Zlib, Libdeflate };

    explicit DeflatePool(int level, unsigned workers = DefaultWorkers(),
                         Compressor compressor = DefaultCompressor());
    ~DeflatePool();
    DeflatePool(const DeflatePool&) = delete;
    DeflatePool& operator=(const DeflatePool&) = delete;

    // Before Start: a member of size bytes (more than none), read from path, which
    // is not copied (with tens of thousands of members, the names add up) and must
    // stay until the pool goes. The returned id is what Next asks for.
    std::size_t Add(const char* path, std::uint64_t size);
    std::size_t Add(const std::string& path, std::uint64_t size) { return Add(path.c_str(), size); }
    // Room for that many members, so that the list is not grown by doubling.
    void Reserve(std::size_t members) { members_.reserve(members); }
    void Start();
    // The next piece of member id, waiting for it; while waiting, wait() is called
    // every few tens of milliseconds. False when the member is not the one due.
    bool Next(std::size_t id, Piece& out, const std::function<void()>& wait);

    // Both cores, not more: the writer needs its share.
    static unsigned DefaultWorkers();
    // The fastest one this build has.
    static Compressor DefaultCompressor();
    // Those this build has: zlib always, libdeflate where it was found.
    static std::vector<Compressor> Compressors();
    // For tests that go through the writer: what pools made from now on use.
    static void SetDefaultCompressor(Compressor compressor);

  private:
    struct Member {
        const char* path;
        std::uint64_t size;
    };
    struct Chunk;

    void Work();
    std::shared_ptr<Chunk> Claim();
    void Stop();

    int level_;
    unsigned workerCount_;
    Compressor compressor_;
    std::vector<Member> members_;
    std::vector<std::thread> workers_;

    std::mutex mutex_;
    std::condition_variable ready_; // a chunk is done
    std::condition_variable room_;  // the writer took one
    bool stop_ = false;
    // Chunks claimed and not yet taken, in order.
    std::deque<std::shared_ptr<Chunk>> inFlight_;

    // The reading position, kept under mutex_: files are read one after another.
    struct Reader;
    std::unique_ptr<Reader> reader_;
};

} // namespace mailstow::zipengine
