#include "ArchiveFixture.h"
#include "archive/writer/DeflatePool.h"
#include "archive/writer/zip_engine.h"
#include "support/PeakMemory.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace mailstow::test {
namespace {

using zipengine::DeflatePool;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Text that repeats at a distance, so that matches reach back across the cuts
// between chunks, with stretches of noise that deflate cannot shrink.
std::string MailLike(std::size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string out;
    out.reserve(size);
    while (out.size() < size) {
        if (gen() % 4 == 0) {
            for (int i = 0; i < 3000; ++i)
                out += static_cast<char>(gen() & 0xff);
        } else {
            out += "From: sender" + std::to_string(gen() % 50) +
                   "@example.com\r\nSubject: the same old subject\r\n\r\n";
        }
    }
    out.resize(size);
    return out;
}

// Every kind of chunk the compressors meet: matches across the cuts, stored
// blocks for noise, and runs that shrink to a few bytes.
enum class Kind { MailLike, Noise, Zeros };

std::string Content(Kind kind, std::size_t size, unsigned seed) {
    if (kind == Kind::MailLike)
        return MailLike(size, seed);
    if (kind == Kind::Zeros)
        return std::string(size, '\0');
    std::mt19937 gen(seed);
    std::string out(size, '\0');
    for (char& c : out)
        c = static_cast<char>(gen() & 0xff);
    return out;
}

std::string Name(DeflatePool::Compressor c) {
    return c == DeflatePool::Compressor::Zlib ? "zlib" : "libdeflate";
}

// What pools made by the writer use, for one test; the build's default after.
class CompressorForTest {
  public:
    explicit CompressorForTest(DeflatePool::Compressor c) { DeflatePool::SetDefaultCompressor(c); }
    ~CompressorForTest() { DeflatePool::SetDefaultCompressor(saved_); }
    CompressorForTest(const CompressorForTest&) = delete;
    CompressorForTest& operator=(const CompressorForTest&) = delete;

  private:
    DeflatePool::Compressor saved_ = DeflatePool::DefaultCompressor();
};

std::string Inflate(const std::string& raw) {
    z_stream zs{};
    EXPECT_EQ(inflateInit2(&zs, -MAX_WBITS), Z_OK);
    std::string out;
    std::vector<unsigned char> buf(1 << 16);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    zs.avail_in = static_cast<uInt>(raw.size());
    int ret = Z_OK;
    while (ret == Z_OK) {
        zs.next_out = buf.data();
        zs.avail_out = static_cast<uInt>(buf.size());
        ret = inflate(&zs, Z_NO_FLUSH);
        out.append(reinterpret_cast<char*>(buf.data()), buf.size() - zs.avail_out);
    }
    EXPECT_EQ(ret, Z_STREAM_END) << "the stream does not end where it should";
    EXPECT_EQ(zs.avail_in, 0u) << "bytes after the end of the stream";
    inflateEnd(&zs);
    return out;
}

class DeflatePoolTest : public ArchiveFixture {};

// Sizes around the chunk boundary, either compressor, one worker and two: every
// member comes back whole, in order, with the CRC of the whole file.
TEST_F(DeflatePoolTest, ChunkedMembersInflateToTheFileWithItsCrc) {
    const std::size_t mib = 1024 * 1024;
    const std::vector<std::size_t> sizes = {1, 100, mib - 1, mib, mib + 1, 3 * mib + 12345, 7};
    const struct {
        Kind kind;
        std::vector<int> levels;
    } cases[] = {
        {Kind::MailLike, {1, 6, 9}},
        {Kind::Noise, {6}},
        {Kind::Zeros, {1, 6}},
    };
    for (const auto& k : cases) {
        std::vector<std::string> contents;
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            contents.push_back(Content(k.kind, sizes[i], static_cast<unsigned>(i)));
            paths.push_back(WriteFile("m" + std::to_string(i), contents[i]));
        }
        for (auto compressor : DeflatePool::Compressors()) {
            for (unsigned workers : {1u, 2u}) {
                for (int level : k.levels) {
                    SCOPED_TRACE(Name(compressor) + ", kind " +
                                 std::to_string(static_cast<int>(k.kind)) + ", workers " +
                                 std::to_string(workers) + ", level " + std::to_string(level));
                    DeflatePool pool(level, workers, compressor);
                    std::vector<std::size_t> ids;
                    for (std::size_t i = 0; i < sizes.size(); ++i)
                        ids.push_back(pool.Add(paths[i], sizes[i]));
                    pool.Start();
                    for (std::size_t i = 0; i < sizes.size(); ++i) {
                        std::string raw;
                        uLong crc = 0;
                        std::uint64_t in = 0;
                        DeflatePool::Piece piece;
                        do {
                            ASSERT_TRUE(pool.Next(ids[i], piece, {}));
                            ASSERT_EQ(piece.error, 0);
                            raw.append(piece.bytes.begin(), piece.bytes.end());
                            crc = crc32_combine(crc, piece.crc,
                                                static_cast<z_off_t>(piece.inputSize));
                            in += piece.inputSize;
                        } while (!piece.last);
                        EXPECT_EQ(in, sizes[i]);
                        // Not EXPECT_EQ: megabytes of text would be printed.
                        const std::string back = Inflate(raw);
                        EXPECT_EQ(back.size(), contents[i].size()) << "member " << i;
                        EXPECT_TRUE(back == contents[i]) << "member " << i;
                        EXPECT_EQ(crc, crc32(0, reinterpret_cast<const Bytef*>(contents[i].data()),
                                             static_cast<uInt>(contents[i].size())));
                    }
                }
            }
        }
    }
}

// A file that cannot be opened, one shorter than listed, and a request out of
// order: each is told, and the members after a failed one still come.
TEST_F(DeflatePoolTest, FailuresAreToldPerMember) {
    const std::string paths[] = {Dir() + "not-there", WriteFile("short", std::string(5000, 'x')),
                                 WriteFile("fine", "hello")};
    for (auto compressor : DeflatePool::Compressors()) {
        SCOPED_TRACE(Name(compressor));
        DeflatePool pool(6, 2, compressor);
        const auto missing = pool.Add(paths[0], 10);
        const auto shrunk = pool.Add(paths[1], 3 * 1024 * 1024);
        const auto fine = pool.Add(paths[2], 5);
        pool.Start();
        DeflatePool::Piece piece;
        EXPECT_FALSE(pool.Next(fine, piece, {})) << "a member handed out before its turn";
        ASSERT_TRUE(pool.Next(missing, piece, {}));
        EXPECT_TRUE(piece.openFailed);
        EXPECT_NE(piece.error, 0);
        EXPECT_TRUE(piece.last);
        ASSERT_TRUE(pool.Next(shrunk, piece, {}));
        EXPECT_FALSE(piece.openFailed);
        EXPECT_NE(piece.error, 0);
        EXPECT_TRUE(piece.last);
        ASSERT_TRUE(pool.Next(fine, piece, {}));
        EXPECT_EQ(piece.error, 0);
        EXPECT_EQ(Inflate(std::string(piece.bytes.begin(), piece.bytes.end())), "hello");
        EXPECT_FALSE(pool.Next(fine, piece, {})) << "nothing is left";
    }
}

// A pool dropped while its workers wait for room lets them go.
TEST_F(DeflatePoolTest, DroppedMidwayStopsItsWorkers) {
    std::string big = MailLike(8 * 1024 * 1024, 3);
    const std::string path = WriteFile("big", big);
    DeflatePool pool(6, 2);
    const auto id = pool.Add(path, big.size());
    pool.Start();
    DeflatePool::Piece piece;
    ASSERT_TRUE(pool.Next(id, piece, {}));
    EXPECT_FALSE(piece.last);
}

int Password(char* buffer, int size, const char*, const char*) {
    snprintf(buffer, static_cast<size_t>(size), "%s", "s3cret");
    return 0;
}

// What the pool deflates, libzip writes with the same headers its own deflate
// gives: the line-end conversion, which leaves text without line ends as it is,
// still goes through libzip's deflate, and the two archives must list alike. Only
// zlib in the pool gives the same compressed sizes too.
TEST_F(DeflatePoolTest, HeadersMatchLibzipsOwnDeflate) {
    if (!HaveTool("unzip") || !HaveTool("python3"))
        GTEST_SKIP() << "Info-ZIP unzip or python3 missing";
    std::string noLineEnds = MailLike(300000, 9);
    for (char& c : noLineEnds)
        if (c == '\r' || c == '\n')
            c = ' ';
    WriteFile("in/one.dbx", noLineEnds);
    WriteFile("in/two.dbx", noLineEnds.substr(0, 70000));
    std::string script = WriteFile("list.py", R"(import sys, zipfile
for i in zipfile.ZipFile(sys.argv[1]).infolist():
    print(i.filename, i.flag_bits, i.extract_version, i.create_version, i.create_system,
          i.compress_type, i.CRC, i.compress_size if sys.argv[2] == "1" else "-", i.file_size,
          i.external_attr, i.date_time)
)");
    for (auto compressor : DeflatePool::Compressors()) {
        CompressorForTest use(compressor);
        const bool sameSizes = compressor == DeflatePool::Compressor::Zlib;
        for (char level : {'1', '6', '9'}) {
            SCOPED_TRACE(Name(compressor) + ", level " + level);
            std::string listing[2];
            for (int converted = 0; converted < 2; ++converted) {
                ZipOptions o;
                o.szRootDir = Dir() + "in";
                o.fEncrypt = 1;
                o.fQuiet = 1;
                o.fLevel = level;
                o.fLF_CRLF = converted;
                zipengine::Callbacks cb;
                cb.password = Password;
                std::string archive =
                    Dir() + "out" + Name(compressor) + std::to_string(converted) + level + ".zip";
                ASSERT_EQ(zipengine::Archive(cb, o, archive, {"*.dbx"}), zipengine::kOk);
                std::string out;
                EXPECT_EQ(RunCommand("unzip -t -P s3cret " + Quote(archive) + " 2>&1", &out), 0)
                    << out;
                EXPECT_EQ(RunCommand("python3 " + Quote(script) + " " + Quote(archive) + " " +
                                         (sameSizes ? "1" : "0"),
                                     &listing[converted]),
                          0);
            }
            EXPECT_EQ(listing[0], listing[1]);
            EXPECT_NE(listing[0].find("one.dbx"), std::string::npos) << listing[0];
        }
    }
}

// What a member's deflated data took goes once the member is written: with many
// members, memory grows by their names, not by their contents.
TEST_F(DeflatePoolTest, ManyMembersDoNotHoldTheirData) {
    std::string compressible;
    for (int i = 0; compressible.size() < 16 * 1024; ++i)
        compressible += "Subject: message " + std::to_string(i) + "\r\n";
    const int count = 10000;
    for (int i = 0; i < count; ++i)
        WriteFile("in/d" + std::to_string(i / 1000) + "/m" + std::to_string(i) + ".eml",
                  compressible);
    ZipRecorder rec;
    rec.password = "pw";
    bool packed = false;
    std::optional<std::uint64_t> growth =
        PeakGrowth([&] { packed = Pack("in", "many.zip", rec, true); });
    ASSERT_TRUE(packed);
    // 10,000 members of 16 KiB: holding their data would take 160 MB.
    if (growth && !kSanitized) {
        EXPECT_LT(*growth, std::uint64_t{48} << 20);
    }
    std::string out;
    EXPECT_EQ(RunCommand("unzip -tq -P pw " + Quote(Dir() + "many.zip") + " 2>&1", &out), 0) << out;
}

} // namespace
} // namespace mailstow::test
