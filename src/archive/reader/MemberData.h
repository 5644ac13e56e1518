#pragma once

#include <zip.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Reads one member's data as zip_fopen and zip_fread do, with the same checks and
// the same errors. Traditional encryption is decrypted here: libzip calls crc32
// once for every byte, which made decryption most of a restore's work. What
// this does not know (other methods, other encryption, a member without sizes)
// goes through libzip. A member of more than one piece is decrypted ahead on a
// thread of its own while this one inflates, as the cipher cannot be split.
namespace mailstow::unzipengine {

class MemberData {
  public:
    MemberData();
    ~MemberData();
    MemberData(const MemberData&) = delete;
    MemberData& operator=(const MemberData&) = delete;

    // password is only used for an encrypted member. False when the member cannot
    // be read: Code() and Text() say why, as libzip would (ZIP_ER_WRONGPASSWD for
    // a password the header refuses).
    bool Open(zip_t* za, zip_uint64_t index, const zip_stat_t& st, const char* password);
    // Like zip_fread: bytes read, 0 at the end, -1 on failure (after the data's
    // CRC or size turned out wrong, too).
    zip_int64_t Read(void* out, zip_uint64_t len);

    int Code() const { return zip_error_code_zip(&error_); }
    std::string Text();

  private:
    struct Ahead;
    bool Fill();
    bool TakeAhead();
    zip_int64_t Fail(int code, int system = 0);
    zip_int64_t Finish();

    zip_file_t* file_ = nullptr;
    bool own_ = false; // decrypting and inflating here, not in libzip
    bool deflated_ = false;
    bool inflating_ = false;
    bool streamEnd_ = false;
    bool done_ = false;
    z_stream z_{};
    std::uint32_t keys_[3] = {};
    std::uint64_t rawLeft_ = 0;
    std::uint64_t produced_ = 0;
    std::uint32_t crc_ = 0;
    std::uint32_t wantCrc_ = 0;
    std::uint64_t wantSize_ = 0;
    std::vector<unsigned char> in_;
    const unsigned char* inData_ = nullptr;
    std::size_t inAt_ = 0, inEnd_ = 0;
    std::unique_ptr<Ahead> ahead_;
    zip_error_t error_{};
    std::string text_;
};

} // namespace mailstow::unzipengine
