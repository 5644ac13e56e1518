#include "archive/ArchiveFixture.h"
#include "archive/reader/MemberData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <thread>
#include <tuple>

namespace mailstow::test {
namespace {

using unzipengine::MemberData;

// The member reader decrypts on its own; libzip's reading path is the peer it
// must match, byte for byte and error for error, on archives made by Info-ZIP,
// 7-Zip and this project's writer.
class MemberDataTest : public ArchiveFixture {
  protected:
    void SetUp() override {
        ArchiveFixture::SetUp();
        std::mt19937 random(5);
        std::string text, noise(100 * 1024, '\0'), numbers, bigNoise(2 * 1024 * 1024, '\0');
        for (int k = 0; k < 20000; ++k)
            text += "line " + std::to_string(k * 31) + " of a message\n";
        for (char& c : noise)
            c = static_cast<char>(random());
        for (char& c : bigNoise)
            c = static_cast<char>(random());
        while (numbers.size() < 1536 * 1024)
            numbers += std::to_string(random()) + (numbers.size() % 7 ? ' ' : '\n');
        // Empty, one byte, short text, random (stored), text over many reads, and
        // one whose compressed data spans many of the pieces decrypted ahead.
        files = {
            {"empty.txt", ""},          {"one.txt", "x"},   {"short.txt", text.substr(0, 3000)},
            {"noise.bin", noise},       {"long.txt", text}, {"numbers.txt", numbers},
            {"noise-big.bin", bigNoise}};
        for (const auto& [name, bytes] : files)
            WriteFile("work/" + name, bytes);
    }

    // The archive of the work folder as peer makes it; "" when the peer is missing.
    std::string Make(const std::string& peer, const std::string& password) {
        const std::string archive = peer + (password.empty() ? "-plain" : "-enc") + ".zip";
        const std::string work = Quote(Dir() + "work"), out = Quote(Dir() + archive);
        if (peer == "ours") {
            ZipRecorder rec;
            rec.password = password;
            EXPECT_TRUE(Pack("work", archive, rec, !password.empty()));
        } else if (peer == "zip") {
            if (!HaveTool("zip"))
                return "";
            EXPECT_EQ(RunCommand("cd " + work + " && zip -q " +
                                 (password.empty() ? "" : "-P " + Quote(password) + " ") + out +
                                 " *"),
                      0);
        } else {
            if (!HaveTool("7zz"))
                return "";
            EXPECT_EQ(RunCommand("cd " + work + " && 7zz a -tzip -bso0 -bsp0 " +
                                 (password.empty() ? "" : "-p" + Quote(password) + " ") + out +
                                 " ."),
                      0);
        }
        return Dir() + archive;
    }

    // Flips one byte of member's data, at the given fraction of its length.
    void Damage(const std::string& archive, const std::string& member, double at) {
        std::string script =
            "import sys, zipfile\n"
            "path, name, at = sys.argv[1], sys.argv[2], float(sys.argv[3])\n"
            "info = zipfile.ZipFile(path).getinfo(name)\n"
            "data = bytearray(open(path, 'rb').read())\n"
            "o = info.header_offset\n"
            "start = o + 30 + int.from_bytes(data[o+26:o+28], 'little') + "
            "int.from_bytes(data[o+28:o+30], 'little')\n"
            "data[start + min(info.compress_size - 1, int(info.compress_size * at))] ^= 0x55\n"
            "open(path, 'wb').write(data)\n";
        ASSERT_EQ(RunCommand("python3 " + Quote(WriteFile("damage.py", script)) + " " +
                             Quote(archive) + " " + Quote(member) + " " + std::to_string(at)),
                  0);
    }

    struct Outcome {
        bool opened = false;
        int code = 0;
        std::string text;
        std::string bytes;
        bool operator==(const Outcome&) const = default;
    };
    friend std::ostream& operator<<(std::ostream& os, const Outcome& o) {
        return os << (o.opened ? "opened" : "refused") << ", " << o.code << " (" << o.text << "), "
                  << o.bytes.size() << " bytes";
    }

    // Read in odd-sized pieces, so that no piece lines up with a buffer.
    static Outcome Ours(zip_t* za, zip_uint64_t i, const char* password) {
        zip_stat_t st;
        EXPECT_EQ(zip_stat_index(za, i, 0, &st), 0);
        Outcome o;
        MemberData data;
        o.opened = data.Open(za, i, st, password);
        if (o.opened) {
            char buf[7001];
            zip_int64_t n;
            while ((n = data.Read(buf, sizeof buf)) > 0)
                o.bytes.append(buf, static_cast<size_t>(n));
            if (n == 0)
                return o;
        }
        o.code = data.Code();
        o.text = data.Text();
        return o;
    }
    static Outcome Libzip(zip_t* za, zip_uint64_t i, const char* password) {
        Outcome o;
        zip_file_t* f =
            password ? zip_fopen_index_encrypted(za, i, 0, password) : zip_fopen_index(za, i, 0);
        o.opened = f != nullptr;
        if (!f) {
            o.code = zip_error_code_zip(zip_get_error(za));
            o.text = zip_strerror(za);
            return o;
        }
        char buf[7001];
        zip_int64_t n;
        while ((n = zip_fread(f, buf, sizeof buf)) > 0)
            o.bytes.append(buf, static_cast<size_t>(n));
        if (n < 0) {
            o.code = zip_error_code_zip(zip_file_get_error(f));
            o.text = zip_file_strerror(f);
        }
        zip_fclose(f);
        return o;
    }

    // Every member read both ways; those named in failing must fail, and with
    // wrongPassword every encrypted one.
    void Compare(const std::string& archive, const char* password,
                 const std::vector<std::string>& failing = {}, bool wrongPassword = false) {
        int err = 0;
        zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &err);
        ASSERT_NE(za, nullptr) << archive;
        for (zip_int64_t k = 0; k < zip_get_num_entries(za, 0); ++k) {
            const auto i = static_cast<zip_uint64_t>(k);
            const std::string name = zip_get_name(za, i, 0);
            SCOPED_TRACE(archive + ": " + name);
            const Outcome ours = Ours(za, i, password), theirs = Libzip(za, i, password);
            // Failed data is thrown away, so only how it failed must match.
            if (ours.code != 0)
                EXPECT_EQ(std::tie(ours.opened, ours.code, ours.text),
                          std::tie(theirs.opened, theirs.code, theirs.text))
                    << ours << " / " << theirs;
            else
                EXPECT_EQ(ours, theirs);
            const bool failed = ours.code != 0;
            zip_stat_t st;
            ASSERT_EQ(zip_stat_index(za, i, 0, &st), 0);
            const bool expected =
                std::find(failing.begin(), failing.end(), name) != failing.end() ||
                (wrongPassword && st.encryption_method != ZIP_EM_NONE);
            EXPECT_EQ(failed, expected) << ours;
            if (!failed && files.count(name)) {
                EXPECT_TRUE(ours.bytes == files[name]);
            }
        }
        zip_discard(za);
    }

    std::map<std::string, std::string> files;
};

TEST_F(MemberDataTest, ReadsEveryMemberAsLibzipDoes) {
    // Info-ZIP and libzip check the password against the time, 7-Zip against the CRC.
    for (const char* peer : {"zip", "7zz", "ours"})
        for (const char* password : {"", "s3cret"}) {
            const std::string archive = Make(peer, password);
            if (archive.empty())
                continue;
            Compare(archive, *password ? password : nullptr);
        }
}

TEST_F(MemberDataTest, DamagedMembersAndWrongPasswordsFailAsLibzipDoes) {
    struct Case {
        const char* what;
        const char* member;
        double at;
    } cases[] = {
        {"deflated, early", "long.txt", 0.1},
        {"deflated, late", "long.txt", 0.97},
        {"deflated, last byte", "short.txt", 1},
        {"stored", "noise.bin", 0.5},
        {"the header", "short.txt", 0},
        {"many pieces, early", "numbers.txt", 0.05},
        {"many pieces, late", "numbers.txt", 0.9},
    };
    for (const char* peer : {"zip", "7zz"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(peer) + ", " + c.what);
            const std::string archive = Make(peer, "s3cret");
            if (archive.empty())
                continue;
            Damage(archive, c.member, c.at);
            Compare(archive, "s3cret", {c.member});
        }
        const std::string archive = Make(peer, "s3cret");
        if (archive.empty())
            continue;
        SCOPED_TRACE(std::string(peer) + ", a wrong password");
        // "wrong" passes no member's check byte by chance here.
        Compare(archive, "wrong", {}, true);
    }
}

// A reader that stops early, as an abandoned restore does, ends the thread that
// decrypts ahead of it while that thread still waits to hand pieces over.
TEST_F(MemberDataTest, AReaderLeftHalfwayStopsItsDecryptingThread) {
    const std::string archive = Make("zip", "s3cret");
    if (archive.empty())
        GTEST_SKIP() << "Info-ZIP zip is not installed";
    int err = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &err);
    ASSERT_NE(za, nullptr);
    const zip_int64_t i = zip_name_locate(za, "noise-big.bin", 0);
    ASSERT_GE(i, 0);
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st), 0);
    // A joined thread may stay listed a moment while the kernel finishes its exit,
    // so the count is awaited (for a few seconds at most) rather than read once.
    const auto threads = [](long want) {
        long now = 0;
        for (int i = 0; i < 500; ++i) {
            now = std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                std::filesystem::directory_iterator());
            if (now == want)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return now;
    };
    const long before = std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                      std::filesystem::directory_iterator());
    for (const std::size_t stopAt : {std::size_t{1}, std::size_t{300000}}) {
        MemberData data;
        ASSERT_TRUE(data.Open(za, static_cast<zip_uint64_t>(i), st, "s3cret"));
        std::string got;
        char buf[4096];
        while (got.size() < stopAt) {
            const zip_int64_t n = data.Read(buf, sizeof buf);
            ASSERT_GT(n, 0);
            got.append(buf, static_cast<std::size_t>(n));
        }
        EXPECT_EQ(got, files["noise-big.bin"].substr(0, got.size()));
        EXPECT_EQ(threads(before + 1), before + 1);
    }
    EXPECT_EQ(threads(before), before);
    zip_discard(za);
}

} // namespace
} // namespace mailstow::test
