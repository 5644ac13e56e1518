#include "archive/deflate_pool.h"

#include "util/ReadOnlyFile.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

namespace mailstow::zipengine {

namespace {

// Big enough that the sync flush between chunks costs nothing measurable, small
// enough that a file of a few MB still keeps both workers busy.
constexpr std::size_t kChunkBytes = 1024 * 1024;
constexpr std::size_t kDictionaryBytes = 32 * 1024;
// The same memory level libzip deflates with, so sizes stay as they were.
constexpr int kMemLevel = 9;

} // namespace

struct DeflatePool::Chunk {
    std::size_t member = 0;
    std::vector<unsigned char> input;
    std::vector<unsigned char> dictionary;
    Piece piece;
    bool done = false;
};

struct DeflatePool::Reader {
    std::size_t member = 0;
    std::uint64_t offset = 0;
    ReadOnlyFile file;
    std::vector<unsigned char> dictionary;
};

DeflatePool::DeflatePool(int level, unsigned workers)
    : level_(level), workerCount_(std::max(1u, workers)), reader_(std::make_unique<Reader>()) {}

DeflatePool::~DeflatePool() {
    Stop();
}

unsigned DeflatePool::DefaultWorkers() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, 2u);
}

std::size_t DeflatePool::Add(const std::string& path, std::uint64_t size) {
    members_.push_back({&path, size});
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
    const std::size_t window = 2 * workerCount_ + 2;
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return stop_ || inFlight_.size() < window; });
    Reader& r = *reader_;
    if (stop_ || r.member >= members_.size())
        return nullptr;
    const Member& m = members_[r.member];
    auto c = std::make_shared<Chunk>();
    c->member = r.member;
    if (!r.file.IsOpen() && !r.file.Open(*m.path)) {
        c->piece.error = r.file.Error();
        c->piece.openFailed = true;
    } else {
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
        if (c->piece.error == 0) {
            c->dictionary = r.dictionary;
            r.offset += got;
            if (got >= kDictionaryBytes) {
                r.dictionary.assign(c->input.end() - kDictionaryBytes, c->input.end());
            } else {
                r.dictionary.insert(r.dictionary.end(), c->input.begin(), c->input.end());
                if (r.dictionary.size() > kDictionaryBytes)
                    r.dictionary.erase(r.dictionary.begin(), r.dictionary.end() - kDictionaryBytes);
            }
            c->piece.inputSize = got;
        }
    }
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
    z_stream zs{};
    const bool ready =
        deflateInit2(&zs, level_, Z_DEFLATED, -MAX_WBITS, kMemLevel, Z_DEFAULT_STRATEGY) == Z_OK;
    while (auto c = Claim()) {
        if (!c->done) {
            Piece& p = c->piece;
            const auto n = static_cast<uInt>(c->input.size());
            p.crc = static_cast<std::uint32_t>(crc32(0, c->input.data(), n));
            bool ok = ready && deflateReset(&zs) == Z_OK &&
                      (c->dictionary.empty() ||
                       deflateSetDictionary(&zs, c->dictionary.data(),
                                            static_cast<uInt>(c->dictionary.size())) == Z_OK);
            const int flush = p.last ? Z_FINISH : Z_SYNC_FLUSH;
            p.bytes.resize(ok ? deflateBound(&zs, n) + 16 : 0);
            zs.next_in = c->input.data();
            zs.avail_in = n;
            std::size_t produced = 0;
            while (ok) {
                zs.next_out = p.bytes.data() + produced;
                zs.avail_out = static_cast<uInt>(p.bytes.size() - produced);
                int ret = deflate(&zs, flush);
                produced = p.bytes.size() - zs.avail_out;
                if (ret == Z_STREAM_END || (!p.last && zs.avail_in == 0 && zs.avail_out > 0))
                    break;
                if (ret != Z_OK && ret != Z_BUF_ERROR) {
                    ok = false;
                    break;
                }
                if (zs.avail_out == 0)
                    p.bytes.resize(p.bytes.size() * 2);
            }
            p.bytes.resize(produced);
            if (!ok) {
                p.error = ENOMEM;
                p.last = true;
            }
            c->input = {};
            c->dictionary = {};
        }
        {
            std::lock_guard lock(mutex_);
            c->done = true;
        }
        ready_.notify_all();
    }
    if (ready)
        deflateEnd(&zs);
}

bool DeflatePool::Next(std::size_t id, Piece& out, const std::function<void()>& wait) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!inFlight_.empty() && inFlight_.front()->done)
            break;
        if (stop_ || (inFlight_.empty() && reader_->member >= members_.size()))
            return false;
        if (ready_.wait_for(lock, std::chrono::milliseconds(40)) == std::cv_status::timeout &&
            wait) {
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
