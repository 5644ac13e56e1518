/*
 * Deflates files on worker threads and hands the results back in order, piece by piece. A worker
 * in Claim takes the lock, reads the next chunk of the current file and queues it, so that queue
 * order is member order; it compresses the chunk unlocked and marks it done. Next takes the front
 * of the queue once that is done. Members are added before Start, since Add takes no lock, and are
 * collected in the order of their ids. mutex_ guards the queue, the reading position and the stop
 * flag; room_ wakes workers when the queue shrinks, ready_ wakes Next.
 */
#include "archive/writer/DeflatePool.h"

#include "util/ReadOnlyFile.h"

#include <zlib.h>
#if MAILSTOW_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

namespace mailstow::zipengine {

namespace {

// Big enough that the sync flush between chunks costs nothing measurable, small
// enough that a file of a few MB still keeps both workers busy.
constexpr std::size_t kChunkBytes = 1024 * 1024;
// Deflate's matches reach back 32 KiB at most, so a longer dictionary would gain nothing.
constexpr std::size_t kDictionaryBytes = 32 * 1024;
// The same memory level libzip deflates with, so sizes stay as they were.
constexpr int kMemLevel = 9;

using Compressor = DeflatePool::Compressor;

#if MAILSTOW_HAVE_LIBDEFLATE
std::atomic<Compressor> defaultCompressor{Compressor::Libdeflate};
#else
std::atomic<Compressor> defaultCompressor{Compressor::Zlib};
#endif

// One per worker: deflates a chunk into raw deflate data that ends with a sync
// flush, or with the final block when the chunk is the member's last.
class ChunkCompressor {
  public:
    virtual ~ChunkCompressor() = default;
    virtual bool Deflate(const std::vector<unsigned char>& input,
                         const std::vector<unsigned char>& dictionary, bool last,
                         std::vector<unsigned char>& out) = 0;
    // Covers this chunk alone, starting from 0; the CRC of a whole member has to be combined from
    // its pieces' CRCs and input sizes.
    virtual std::uint32_t Crc(const std::vector<unsigned char>& input) {
        return static_cast<std::uint32_t>(crc32(0, input.data(), static_cast<uInt>(input.size())));
    }
};

class ZlibChunks final : public ChunkCompressor {
  public:
    // Negative window bits give raw deflate without zlib's header and trailer. zs_ is declared
    // before ready_, so it is already zeroed when deflateInit2 reads its allocator fields.
    explicit ZlibChunks(int level)
        : ready_(deflateInit2(&zs_, level, Z_DEFLATED, -MAX_WBITS, kMemLevel, Z_DEFAULT_STRATEGY) ==
                 Z_OK) {}
    ~ZlibChunks() override {
        if (ready_)
            deflateEnd(&zs_);
    }
    ZlibChunks(const ZlibChunks&) = delete;
    ZlibChunks& operator=(const ZlibChunks&) = delete;

    bool Deflate(const std::vector<unsigned char>& input,
                 const std::vector<unsigned char>& dictionary, bool last,
                 std::vector<unsigned char>& out) override {
        const auto n = static_cast<uInt>(input.size());
        // The reset lets one allocation serve chunk after chunk. The dictionary has to follow it
        // directly, before any input, so that matches may point into the preceding chunk's bytes.
        bool ok = ready_ && deflateReset(&zs_) == Z_OK &&
                  (dictionary.empty() ||
                   deflateSetDictionary(&zs_, dictionary.data(),
                                        static_cast<uInt>(dictionary.size())) == Z_OK);
        if (!ok)
            return false;
        const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
        out.resize(deflateBound(&zs_, n) + 16);
        zs_.next_in = const_cast<unsigned char*>(input.data());
        zs_.avail_in = n;
        std::size_t produced = 0;
        for (;;) {
            zs_.next_out = out.data() + produced;
            zs_.avail_out = static_cast<uInt>(out.size() - produced);
            int ret = deflate(&zs_, flush);
            produced = out.size() - zs_.avail_out;
            // A final chunk is complete only at Z_STREAM_END. A sync flush is complete once the
            // input is used up and output space is left over; with a full buffer, part of the
            // flush may still be pending, so the loop grows the buffer and calls again.
            if (ret == Z_STREAM_END || (!last && zs_.avail_in == 0 && zs_.avail_out > 0))
                break;
            if (ret != Z_OK && ret != Z_BUF_ERROR)
                return false;
            if (zs_.avail_out == 0)
                out.resize(out.size() * 2);
        }
        out.resize(produced);
        return true;
    }

  private:
    z_stream zs_{};
    bool ready_;
};

#if MAILSTOW_HAVE_LIBDEFLATE
// libdeflate writes whole streams only. A chunk's stream is made a piece of the
// member's stream the way zlib's sync flush would have ended it: the final flag of
// its last block cleared, then an empty stored block to come back to a byte
// boundary. zlib's inflate finds that block, stopping at each block boundary; the
// same pass proves the chunk comes back as it went in.
class LibdeflateChunks final : public ChunkCompressor {
  public:
    // The members are initialised in declaration order: compressor_, check_, ready_. Without a
    // compressor inflateInit2 is not run, and ready_ then keeps the destructor from ending a
    // stream that was never begun.
    explicit LibdeflateChunks(int level)
        : compressor_(libdeflate_alloc_compressor(std::clamp(level, 0, 12))),
          ready_(compressor_ && inflateInit2(&check_, -MAX_WBITS) == Z_OK) {}
    ~LibdeflateChunks() override {
        if (ready_)
            inflateEnd(&check_);
        if (compressor_)
            libdeflate_free_compressor(compressor_);
    }
    LibdeflateChunks(const LibdeflateChunks&) = delete;
    LibdeflateChunks& operator=(const LibdeflateChunks&) = delete;

    // The dictionary is ignored and Claim leaves it empty for this compressor: each chunk is
    // compressed on its own, without matches into the one before.
    bool Deflate(const std::vector<unsigned char>& input, const std::vector<unsigned char>&,
                 bool last, std::vector<unsigned char>& out) override {
        if (!ready_)
            return false;
        const std::size_t n = input.size();
        // Room for the stored block that ends a piece.
        out.resize(libdeflate_deflate_compress_bound(compressor_, n) + 8);
        const std::size_t size =
            libdeflate_deflate_compress(compressor_, input.data(), n, out.data(), out.size());
        std::uint64_t lastHeader = 0;
        std::uint64_t end = 0;
        if (size == 0 || !Walk(input, out.data(), size, lastHeader, end))
            return false;
        if (last) {
            out.resize(size);
            return true;
        }
        // The final flag is the first bit of a block header, and deflate fills bytes from the
        // lowest bit. With lastHeader 19 this clears bit 3 of byte 2.
        out[lastHeader / 8] &= static_cast<unsigned char>(~(1u << (lastHeader % 8)));
        // The stored block's three header bits and the padding after them are zero.
        std::size_t bytes = end / 8;
        const unsigned used = end % 8;
        // Keeps the bits in use and zeroes the rest of the byte. With end 43, byte 5 keeps its low
        // 3 bits, and the zeros above serve as the stored block's header and padding.
        if (used != 0)
            out[bytes++] &= static_cast<unsigned char>((1u << used) - 1);
        out.resize(bytes);
        // The three header bits fit into the current byte when at most 5 bits are used. With 6
        // used, the third header bit falls into the next byte; with 0 used, there is no begun byte
        // to hold them. Both need one more zero byte.
        if (used == 0 || used > 5)
            out.push_back(0);
        // A stored block's length, 0, and its complement, each two bytes with the low one first.
        const unsigned char empty[] = {0x00, 0x00, 0xff, 0xff};
        out.insert(out.end(), std::begin(empty), std::end(empty));
        return true;
    }

    std::uint32_t Crc(const std::vector<unsigned char>& input) override {
        return libdeflate_crc32(0, input.data(), input.size());
    }

  private:
    // Inflates data into scratch_, noting the bit where the last block's header
    // begins and the bit after its end code; true when it is one whole stream that
    // gives back input exactly.
    bool Walk(const std::vector<unsigned char>& input, unsigned char* data, std::size_t size,
              std::uint64_t& lastHeader, std::uint64_t& end) {
        if (inflateReset(&check_) != Z_OK)
            return false;
        // One byte more than the chunk, so that a stream that gives more is caught.
        if (scratch_.size() < input.size() + 1)
            scratch_.resize(input.size() + 1);
        check_.next_in = data;
        check_.avail_in = static_cast<uInt>(size);
        check_.next_out = scratch_.data();
        check_.avail_out = static_cast<uInt>(input.size() + 1);
        bool ended = false;
        for (;;) {
            // In raw mode the first stop comes after the first block, not before it. The first
            // header is therefore never reported, and a chunk of one block relies on the caller
            // having set lastHeader to 0.
            int ret = inflate(&check_, Z_BLOCK);
            if (ret == Z_STREAM_END)
                break;
            if (ret != Z_OK)
                return false;
            if (check_.data_type & 128) {
                // The low three bits of data_type count the unused bits of the last byte read: 100
                // bytes consumed with 3 bits unused gives bit 797.
                const std::uint64_t bit =
                    std::uint64_t{size - check_.avail_in} * 8 - (check_.data_type & 7);
                // Bit 64 means that the block just ended was the final one, so this is the
                // stream's end; otherwise the next block's header begins here. The last such
                // position noted is the final block's.
                if (check_.data_type & 64) {
                    end = bit;
                    ended = true;
                } else {
                    lastHeader = bit;
                }
            }
        }
        return ended && check_.avail_in == 0 && check_.total_out == input.size() &&
               std::memcmp(scratch_.data(), input.data(), input.size()) == 0;
    }

    libdeflate_compressor* compressor_;
    z_stream check_{};
    bool ready_;
    std::vector<unsigned char> scratch_;
};
#endif

std::unique_ptr<ChunkCompressor> MakeCompressor(Compressor compressor, int level) {
#if MAILSTOW_HAVE_LIBDEFLATE
    if (compressor == Compressor::Libdeflate)
        return std::make_unique<LibdeflateChunks>(level);
#endif
    (void)compressor;
    return std::make_unique<ZlibChunks>(level);
}

} // namespace

// Between Claim and done, only the worker that claimed the chunk touches its buffers and piece,
// without the lock. Once done is set under the lock, the piece belongs to Next.
struct DeflatePool::Chunk {
    std::size_t member = 0;
    std::vector<unsigned char> input;
    std::vector<unsigned char> dictionary;
    Piece piece;
    bool done = false;
};

// The one reading position all workers share, used under mutex_. The dictionary is the tail of
// what has been read of the current member.
struct DeflatePool::Reader {
    std::size_t member = 0;
    std::uint64_t offset = 0;
    ReadOnlyFile file;
    std::vector<unsigned char> dictionary;
};

DeflatePool::DeflatePool(int level, unsigned workers, Compressor compressor)
    : level_(level), workerCount_(std::max(1u, workers)), compressor_(compressor),
      reader_(std::make_unique<Reader>()) {
#if !MAILSTOW_HAVE_LIBDEFLATE
    compressor_ = Compressor::Zlib;
#endif
}

DeflatePool::~DeflatePool() {
    Stop();
}

// hardware_concurrency may return 0 when the count is unknown, which the clamp turns into 1; 8
// cores give 2.
unsigned DeflatePool::DefaultWorkers() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, 2u);
}

DeflatePool::Compressor DeflatePool::DefaultCompressor() {
    return defaultCompressor.load();
}

std::vector<DeflatePool::Compressor> DeflatePool::Compressors() {
#if MAILSTOW_HAVE_LIBDEFLATE
    return {Compressor::Zlib, Compressor::Libdeflate};
#else
    return {Compressor::Zlib};
#endif
}

void DeflatePool::SetDefaultCompressor(Compressor compressor) {
    defaultCompressor.store(compressor);
}

std::size_t DeflatePool::Add(const char* path, std::uint64_t size) {
    members_.push_back({path, size});
    return members_.size() - 1;
}

void DeflatePool::Start() {
    if (members_.empty())
        return;
    for (unsigned i = 0; i < workerCount_; ++i) {
        try {
            workers_.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            // One worker is enough to finish; none is not.
            if (workers_.empty())
                throw;
            break;
        }
    }
}

// The flag is set under the lock so that a thread about to wait cannot miss it. Workers finish the
// chunk in hand before they exit, and need the mutex for that, so the joins come after its
// release. Clearing the list lets the destructor call this again.
void DeflatePool::Stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    room_.notify_all();
    ready_.notify_all();
    for (auto& t : workers_)
        t.join();
    workers_.clear();
}

std::shared_ptr<DeflatePool::Chunk> DeflatePool::Claim() {
    // Bounds the memory held: two workers allow 6 chunks, counting finished ones that Next has not
    // collected yet.
    const std::size_t window = 2 * workerCount_ + 2;
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return stop_ || inFlight_.size() < window; });
    Reader& r = *reader_;
    if (stop_ || r.member >= members_.size())
        return nullptr;
    const Member& m = members_[r.member];
    auto c = std::make_shared<Chunk>();
    c->member = r.member;
    if (!r.file.IsOpen() && !r.file.Open(m.path)) {
        c->piece.error = r.file.Error();
        c->piece.openFailed = true;
    } else {
        // Reading stops at the size given to Add, even if the file has grown since. The offset
        // stays below that size while a member is being continued, so the subtraction cannot wrap.
        auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, m.size - r.offset));
        c->input.resize(want);
        std::size_t got = 0;
        while (got < want) {
            long long n = r.file.Read(c->input.data() + got, want - got);
            if (n < 0) {
                c->piece.error = r.file.Error();
                break;
            }
            if (n == 0) {
                // The file shrank since it was listed.
                c->piece.error = EIO;
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        if (c->piece.error == 0 && compressor_ == Compressor::Zlib) {
            // The chunk takes the tail of the preceding data before the tail moves on to the
            // chunk's own last bytes.
            c->dictionary = r.dictionary;
            if (got >= kDictionaryBytes) {
                r.dictionary.assign(c->input.end() - kDictionaryBytes, c->input.end());
            } else {
                r.dictionary.insert(r.dictionary.end(), c->input.begin(), c->input.end());
                if (r.dictionary.size() > kDictionaryBytes)
                    r.dictionary.erase(r.dictionary.begin(), r.dictionary.end() - kDictionaryBytes);
            }
        }
        if (c->piece.error == 0) {
            r.offset += got;
            c->piece.inputSize = got;
        }
    }
    // A member of 2.5 MiB gives pieces of 1, 1 and 0.5 MiB, the third being last; an empty one
    // gives a single empty last piece. A read error also ends the member, and the reader goes on
    // to the next.
    c->piece.last = c->piece.error != 0 || r.offset >= m.size;
    c->done = c->piece.error != 0;
    if (c->piece.last) {
        r.file.Close();
        ++r.member;
        r.offset = 0;
        r.dictionary.clear();
    }
    inFlight_.push_back(c);
    return c;
}

void DeflatePool::Work() {
    std::unique_ptr<ChunkCompressor> compressor = MakeCompressor(compressor_, level_);
    while (auto c = Claim()) {
        if (!c->done) {
            Piece& p = c->piece;
            p.crc = compressor->Crc(c->input);
            if (!compressor->Deflate(c->input, c->dictionary, p.last, p.bytes)) {
                p.bytes = {};
                p.error = ENOMEM;
                p.last = true;
            }
            // Frees the input now, so that a finished chunk waiting in the queue holds only its
            // compressed bytes.
            c->input = {};
            c->dictionary = {};
        }
        {
            std::lock_guard lock(mutex_);
            c->done = true;
        }
        ready_.notify_all();
    }
}

// Waits for the front chunk even if it belongs to another member; in that case it returns false
// and leaves the piece queued for its own id.
bool DeflatePool::Next(std::size_t id, Piece& out, const std::function<void()>& wait) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!inFlight_.empty() && inFlight_.front()->done)
            break;
        // An empty queue alone is not the end, since the workers may not have claimed the next
        // chunk yet; the reader must be past the last member too.
        if (stop_ || (inFlight_.empty() && reader_->member >= members_.size()))
            return false;
        if (ready_.wait_for(lock, std::chrono::milliseconds(40)) == std::cv_status::timeout &&
            wait) {
            // The callback runs unlocked so that it does not hold up the workers; the loop then
            // checks the queue afresh.
            lock.unlock();
            wait();
            lock.lock();
        }
    }
    std::shared_ptr<Chunk> c = inFlight_.front();
    if (c->member != id)
        return false;
    inFlight_.pop_front();
    lock.unlock();
    room_.notify_all();
    out = std::move(c->piece);
    return true;
}

} // namespace mailstow::zipengine
