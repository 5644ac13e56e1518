#include "archive/reader/MemberData.h"

#include "util/oledate.h"

#include <algorithm>
#include <array>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>

#if MAILSTOW_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace mailstow::unzipengine {

namespace {

constexpr std::size_t kRawChunk = 64 * 1024;
constexpr std::uint64_t kHeaderSize = 12;

constexpr zip_uint64_t kNeeded = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD |
                                 ZIP_STAT_ENCRYPTION_METHOD | ZIP_STAT_CRC;

// zlib's CRC-32 goes a byte or a word at a time; libdeflate's folds whole vectors,
// which takes it from a tenth of a restore's work to nothing worth naming.
std::uint32_t Crc32(std::uint32_t crc, const unsigned char* data, std::size_t size) {
#if MAILSTOW_HAVE_LIBDEFLATE
    return libdeflate_crc32(crc, data, size);
#else
    return static_cast<std::uint32_t>(crc32_z(crc, data, size));
#endif
}

// The CRC-32 table the traditional cipher's keys step through.
constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}
constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

inline void UpdateKeys(std::uint32_t keys[3], unsigned char b) {
    keys[0] = (keys[0] >> 8) ^ kCrcTable[(keys[0] ^ b) & 0xFF];
    keys[1] = (keys[1] + (keys[0] & 0xFF)) * 134775813u + 1;
    keys[2] = (keys[2] >> 8) ^ kCrcTable[(keys[2] ^ (keys[1] >> 24)) & 0xFF];
}

inline unsigned char CryptByte(const std::uint32_t keys[3]) {
    const auto t = static_cast<std::uint16_t>(keys[2] | 2);
    return static_cast<unsigned char>((static_cast<std::uint32_t>(t) * (t ^ 1u)) >> 8);
}

void Decrypt(std::uint32_t keys[3], unsigned char* data, std::size_t n) {
    // In locals: the bytes could alias the keys, which would keep them in memory.
    std::uint32_t k[3] = {keys[0], keys[1], keys[2]};
    for (std::size_t i = 0; i < n; ++i) {
        const auto plain = static_cast<unsigned char>(data[i] ^ CryptByte(k));
        UpdateKeys(k, plain);
        data[i] = plain;
    }
    std::copy_n(k, 3, keys);
}

// The high byte of the member's time as a DOS time: what Info-ZIP puts in the
// header's check byte when it writes the CRC only after the data.
unsigned DosTimeHigh(std::time_t mtime) {
    const std::tm tm = oledate::LocalTime(mtime);
    const unsigned dosTime = (static_cast<unsigned>(tm.tm_hour) << 11) |
                             (static_cast<unsigned>(tm.tm_min) << 5) |
                             (static_cast<unsigned>(tm.tm_sec) >> 1);
    return (dosTime >> 8) & 0xFF;
}

} // namespace

// The pieces the decrypting thread has made and this one has not yet given back:
// [taken, made), the oldest in use here. A piece of -1 bytes says libzip failed.
struct MemberData::Ahead {
    static constexpr std::size_t kPieces = 4;
    static constexpr std::size_t kPiece = 256 * 1024;
    std::vector<unsigned char> bytes[kPieces];
    std::int64_t sizes[kPieces] = {};
    std::mutex lock;
    std::condition_variable changed;
    std::uint64_t made = 0, taken = 0;
    bool holding = false, stop = false;
    zip_error_t error{};
    std::thread thread;

    Ahead(zip_file_t* file, const std::uint32_t keys[3], std::uint64_t left) {
        zip_error_init(&error);
        for (auto& b : bytes)
            b.resize(kPiece);
        std::uint32_t k[3] = {keys[0], keys[1], keys[2]};
        thread = std::thread([this, file, k, left]() mutable { Run(file, k, left); });
    }
    ~Ahead() {
        {
            std::lock_guard<std::mutex> hold(lock);
            stop = true;
        }
        changed.notify_all();
        thread.join();
        zip_error_fini(&error);
    }

    void Run(zip_file_t* file, std::uint32_t keys[3], std::uint64_t left) {
        for (;;) {
            {
                std::unique_lock<std::mutex> hold(lock);
                changed.wait(hold, [&] { return stop || made - taken < kPieces; });
                if (stop)
                    return;
            }
            const std::size_t at = made % kPieces;
            const auto want = static_cast<zip_uint64_t>(std::min<std::uint64_t>(kPiece, left));
            const zip_int64_t n = want == 0 ? 0 : zip_fread(file, bytes[at].data(), want);
            if (n < 0) {
                const zip_error_t* e = zip_file_get_error(file);
                zip_error_set(&error, zip_error_code_zip(e), zip_error_code_system(e));
            } else {
                left = n == 0 ? 0 : left - static_cast<std::uint64_t>(n);
                Decrypt(keys, bytes[at].data(), static_cast<std::size_t>(n));
            }
            {
                std::lock_guard<std::mutex> hold(lock);
                sizes[at] = n;
                ++made;
            }
            changed.notify_all();
            if (n <= 0)
                return;
        }
    }
};

MemberData::MemberData() = default;

MemberData::~MemberData() {
    ahead_.reset();
    if (inflating_)
        inflateEnd(&z_);
    if (file_)
        zip_fclose(file_);
    zip_error_fini(&error_);
}

std::string MemberData::Text() {
    text_ = zip_error_strerror(&error_);
    return text_;
}

zip_int64_t MemberData::Fail(int code, int system) {
    zip_error_set(&error_, code, system);
    done_ = true;
    return -1;
}

bool MemberData::Open(zip_t* za, zip_uint64_t index, const zip_stat_t& st, const char* password) {
    const bool encrypted =
        (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
    own_ = encrypted && password && (st.valid & kNeeded) == kNeeded &&
           st.encryption_method == ZIP_EM_TRAD_PKWARE && st.comp_size > 0 &&
           (st.comp_method == ZIP_CM_STORE || st.comp_method == ZIP_CM_DEFLATE);
    if (!own_) {
        file_ = encrypted && password ? zip_fopen_index_encrypted(za, index, 0, password)
                                      : zip_fopen_index(za, index, 0);
    } else {
        file_ = zip_fopen_index(za, index, ZIP_FL_ENCRYPTED);
    }
    if (!file_) {
        const zip_error_t* e = zip_get_error(za);
        zip_error_set(&error_, zip_error_code_zip(e), zip_error_code_system(e));
        return false;
    }
    if (!own_)
        return true;

    keys_[0] = 305419896u;
    keys_[1] = 591751049u;
    keys_[2] = 878082192u;
    for (const char* p = password; *p; ++p)
        UpdateKeys(keys_, static_cast<unsigned char>(*p));
    unsigned char header[kHeaderSize];
    std::uint64_t got = 0;
    while (got < kHeaderSize) {
        const zip_int64_t n = zip_fread(file_, header + got, kHeaderSize - got);
        if (n < 0) {
            const zip_error_t* e = zip_file_get_error(file_);
            zip_error_set(&error_, zip_error_code_zip(e), zip_error_code_system(e));
            return false;
        }
        if (n == 0) {
            zip_error_set(&error_, ZIP_ER_EOF, 0);
            return false;
        }
        got += static_cast<std::uint64_t>(n);
    }
    Decrypt(keys_, header, kHeaderSize);
    const unsigned check = header[kHeaderSize - 1];
    if (check != (st.crc >> 24) &&
        !((st.valid & ZIP_STAT_MTIME) && check == DosTimeHigh(st.mtime))) {
        zip_error_set(&error_, ZIP_ER_WRONGPASSWD, 0);
        return false;
    }
    rawLeft_ = st.comp_size >= kHeaderSize ? st.comp_size - kHeaderSize : 0;
    wantCrc_ = static_cast<std::uint32_t>(st.crc);
    wantSize_ = st.size;
    crc_ = 0;
    deflated_ = st.comp_method == ZIP_CM_DEFLATE;
    if (deflated_) {
        if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) {
            zip_error_set(&error_, ZIP_ER_MEMORY, 0);
            return false;
        }
        inflating_ = true;
    }
    in_.resize(kRawChunk);
    return true;
}

// The next raw bytes, decrypted. Never reads past the member's data: for a
// stored member libzip would check its CRC against the encrypted bytes.
bool MemberData::Fill() {
    if (!ahead_ && rawLeft_ > in_.size())
        ahead_ = std::make_unique<Ahead>(file_, keys_, rawLeft_);
    if (ahead_)
        return TakeAhead();
    const auto want = static_cast<zip_uint64_t>(std::min<std::uint64_t>(in_.size(), rawLeft_));
    const zip_int64_t n = zip_fread(file_, in_.data(), want);
    if (n < 0) {
        const zip_error_t* e = zip_file_get_error(file_);
        zip_error_set(&error_, zip_error_code_zip(e), zip_error_code_system(e));
        done_ = true;
        return false;
    }
    // Cut short: what came is all there is, and the checks at the end say so.
    rawLeft_ = n == 0 ? 0 : rawLeft_ - static_cast<std::uint64_t>(n);
    Decrypt(keys_, in_.data(), static_cast<std::size_t>(n));
    inData_ = in_.data();
    inAt_ = 0;
    inEnd_ = static_cast<std::size_t>(n);
    return true;
}

// Gives the piece in use back to the decrypting thread and takes the next one.
bool MemberData::TakeAhead() {
    Ahead& a = *ahead_;
    std::unique_lock<std::mutex> hold(a.lock);
    if (a.holding) {
        ++a.taken;
        a.holding = false;
        a.changed.notify_all();
    }
    a.changed.wait(hold, [&] { return a.made > a.taken; });
    a.holding = true;
    const std::size_t at = a.taken % Ahead::kPieces;
    const std::int64_t n = a.sizes[at];
    if (n < 0) {
        zip_error_set(&error_, zip_error_code_zip(&a.error), zip_error_code_system(&a.error));
        done_ = true;
        return false;
    }
    rawLeft_ = n == 0 ? 0 : rawLeft_ - static_cast<std::uint64_t>(n);
    inData_ = a.bytes[at].data();
    inAt_ = 0;
    inEnd_ = static_cast<std::size_t>(n);
    return true;
}

zip_int64_t MemberData::Finish() {
    done_ = true;
    if (crc_ != wantCrc_)
        return Fail(ZIP_ER_CRC);
    if (produced_ != wantSize_)
        return Fail(ZIP_ER_INCONS);
    return 0;
}

zip_int64_t MemberData::Read(void* out, zip_uint64_t len) {
    if (!own_) {
        const zip_int64_t n = zip_fread(file_, out, len);
        if (n < 0) {
            const zip_error_t* e = zip_file_get_error(file_);
            zip_error_set(&error_, zip_error_code_zip(e), zip_error_code_system(e));
        }
        return n;
    }
    if (done_)
        return Code() == ZIP_ER_OK ? 0 : -1;
    auto* dest = static_cast<unsigned char*>(out);
    len = std::min<zip_uint64_t>(len, UINT_MAX);
    std::size_t made = 0;
    if (!deflated_) {
        while (made < len) {
            if (inAt_ == inEnd_) {
                if (rawLeft_ == 0)
                    break;
                if (!Fill())
                    return -1;
                if (inEnd_ == 0)
                    break;
            }
            const std::size_t n = std::min<std::size_t>(len - made, inEnd_ - inAt_);
            std::copy_n(inData_ + inAt_, n, dest + made);
            inAt_ += n;
            made += n;
        }
    } else {
        z_.next_out = dest;
        z_.avail_out = static_cast<uInt>(len);
        while (z_.avail_out > 0 && !streamEnd_) {
            if (z_.avail_in == 0 && rawLeft_ > 0) {
                if (!Fill())
                    return -1;
                z_.next_in = const_cast<Bytef*>(inData_);
                z_.avail_in = static_cast<uInt>(inEnd_);
            }
            const int ret = inflate(&z_, Z_SYNC_FLUSH);
            if (ret == Z_STREAM_END) {
                streamEnd_ = true;
            } else if (ret == Z_BUF_ERROR && z_.avail_in == 0) {
                // No more input and no end of stream: the data was cut short.
                if (rawLeft_ == 0)
                    streamEnd_ = true;
            } else if (ret != Z_OK) {
                return Fail(ZIP_ER_ZLIB, ret);
            }
        }
        made = static_cast<std::size_t>(len - z_.avail_out);
    }
    if (made > 0) {
        crc_ = Crc32(crc_, dest, made);
        produced_ += made;
        return static_cast<zip_int64_t>(made);
    }
    return Finish();
}

} // namespace mailstow::unzipengine
