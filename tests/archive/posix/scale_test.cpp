/*
 * Exercises the writer and reader at sizes where the classic zip fields run out or memory use
 * would show: a 1 GiB member, an archive past 4 GiB, a member past 4 GiB and 70000 members. Large
 * inputs are generated in small blocks or as a sparse file. Where memory is measured, packing and
 * extracting each run in a forked child and share only the files on disk, so packing has to come
 * first. Info-ZIP and Python then check results independently of our reader.
 */
#include "archive/ArchiveFixture.h"
#include "archive/reader/cUnzip.h"
#include "archive/writer/cZip.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mailstow::test {
namespace {

namespace fs = std::filesystem;

// Big archives take minutes: run with MAILSTOW_SLOW_TESTS=1.
class ScaleTest : public ArchiveFixture {
  protected:
    void SetUp() override {
        ArchiveFixture::SetUp();
        const char* slow = std::getenv("MAILSTOW_SLOW_TESTS");
        // Only the exact value "1" enables these tests; an unset variable or one such as "true"
        // skips them.
        if (!slow || std::string(slow) != "1")
            GTEST_SKIP() << "set MAILSTOW_SLOW_TESTS=1 to run";
    }
    // Runs work in a child; returns its peak resident memory in MiB, -1 on failure.
    static double PeakMiB(const std::function<bool()>& work) {
        // A process's peak memory never goes down, so measuring in a fresh child keeps one job's
        // peak out of the next. Variables and gtest failures changed in the child don't reach the
        // parent, so work must report through its return value. _exit avoids running the parent's
        // exit handlers and flushing its copied buffers a second time.
        pid_t pid = fork();
        if (pid == 0)
            _exit(work() ? 0 : 1);
        int status = 0;
        struct rusage ru {};
        wait4(pid, &status, 0, &ru);
        // A child killed by a signal counts as a failure, just like one whose work returned false.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return -1;
        // Linux reports ru_maxrss in KiB, so 65536 becomes 64.0.
        return ru.ru_maxrss / 1024.0;
    }
    // Half random, half repetitive, so deflate has real work.
    void WriteBig(const std::string& rel, std::uint64_t bytes, bool compressible) {
        fs::create_directories(fs::path(Dir() + rel).parent_path());
        std::ofstream out(Dir() + rel, std::ios::binary);
        std::mt19937_64 gen(5);
        // 131072 words of 8 bytes make a 1 MiB block, the most this function holds at a time
        // whatever the file size.
        std::vector<std::uint64_t> block(1 << 17);
        for (std::uint64_t done = 0; done < bytes;) {
            // Compressible data alternates every 512 words, or 4 KiB: words 0 to 511 are random,
            // 512 to 1023 repeat a short pattern, and so on.
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = compressible && (i / 512) % 2 ? 0x2020202020202020ull + i % 7 : gen();
            // The last write is cut to what remains, so the file has exactly the requested length.
            size_t n = static_cast<size_t>(std::min<std::uint64_t>(block.size() * 8, bytes - done));
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
            done += n;
        }
    }
    bool PackAndExtract(bool encrypt, double& zipMiB, double& unzipMiB) {
        zipMiB = PeakMiB([&] {
            ZipRecorder rec;
            rec.password = "pw";
            rec.comment = "Backup \xc3\xa9t\xc3\xa9 2024";
            return Pack("work", "big.zip", rec, encrypt);
        });
        unzipMiB = PeakMiB([&] {
            UnzipRecorder rec;
            rec.passwords = {"pw"};
            cUnzip u;
            List(u, "big.zip", &rec);
            u.SetUseFolderNames(true);
            u.SetUnzipFolder(Dir() + "out");
            return !u.Unzip();
        });
        // A failed step leaves -1 in its figure, so both must be positive. Extraction is still
        // attempted after a failed pack.
        return zipMiB > 0 && unzipMiB > 0;
    }
};

TEST_F(ScaleTest, OneGigabyteMemberStaysUnder64MiB) {
    WriteBig("work/store/Inbox.dbx", 1ull << 30, true);
    double zipMiB = 0, unzipMiB = 0;
    ASSERT_TRUE(PackAndExtract(true, zipMiB, unzipMiB));
    std::printf("1 GiB member: peak %.1f MiB writing, %.1f MiB extracting\n", zipMiB, unzipMiB);
    // Holding the whole member in memory would take at least 1024 MiB, so this limit requires both
    // directions to stream it.
    EXPECT_LT(zipMiB, 64);
    EXPECT_LT(unzipMiB, 64);
    EXPECT_EQ(fs::file_size(Dir() + "out/store/Inbox.dbx"), 1ull << 30);
    EXPECT_EQ(RunCommand("unzip -tq -P pw " + Quote(Dir() + "big.zip") + " >/dev/null"), 0);
}

// Past 4 GiB libzip writes Zip64 end records before the classic one; the
// comment still follows the classic one, in Windows-1252.
void ExpectComment(const std::string& archive) {
    std::string out;
    // unzip prints the archive name before the comment; tail keeps the comment line.
    EXPECT_EQ(RunCommand("unzip -z " + Quote(archive) + " | tail -n 1", &out), 0);
    EXPECT_EQ(out, "Backup \xe9t\xe9 2024\n"); // unzip prints the bytes as stored
    out.clear();
    EXPECT_EQ(RunCommand("python3 -c 'import sys,zipfile; print(zipfile.ZipFile(sys.argv[1])"
                         ".comment.hex())' " +
                             Quote(archive),
                         &out),
              0);
    // Hex keeps Python's output encoding out of the comparison. Each "é" is the single byte e9,
    // where UTF-8 would show c3a9.
    EXPECT_EQ(out, "4261636b757020e974e92032303234\n");
}

TEST_F(ScaleTest, ArchiveOverFourGigabytes) {
    // Random data hardly shrinks, so the 4396 MiB input pushes the archive itself past 4 GiB, not
    // just the member's original size.
    WriteBig("work/noise.bin", (4ull << 30) + (300ull << 20), false);
    WriteFile("work/after.txt", "the member after the 4 GiB mark");
    double zipMiB = 0, unzipMiB = 0;
    ASSERT_TRUE(PackAndExtract(false, zipMiB, unzipMiB));
    ExpectComment(Dir() + "big.zip");
    std::printf("4.3 GiB archive: peak %.1f MiB writing, %.1f MiB extracting\n", zipMiB, unzipMiB);
    EXPECT_GT(fs::file_size(Dir() + "big.zip"), 4ull << 30);
    EXPECT_EQ(fs::file_size(Dir() + "out/noise.bin"), (4ull << 30) + (300ull << 20));
    EXPECT_EQ(ReadFile(Dir() + "out/after.txt"), "the member after the 4 GiB mark");
    EXPECT_EQ(RunCommand("unzip -tq " + Quote(Dir() + "big.zip") + " >/dev/null"), 0);
}

// A sparse member over 4 GiB needs Zip64 records but deflates to little.
TEST_F(ScaleTest, CommentAfterZip64EndRecords) {
    fs::create_directories(Dir() + "work");
    { std::ofstream(Dir() + "work/zeros.bin"); }
    // Growing the empty file this way leaves a hole that reads as zeros. Its 4294967297 bytes
    // exceed the 4294967295 that a 32-bit size field can hold.
    fs::resize_file(Dir() + "work/zeros.bin", (4ull << 30) + 1);
    WriteFile("work/IdList.lst", "list");
    ZipRecorder rec;
    rec.comment = "Backup \xc3\xa9t\xc3\xa9 2024";
    ASSERT_TRUE(Pack("work", "sparse.zip", rec, false));
    std::string bytes = ReadFile(Dir() + "sparse.zip");
    EXPECT_NE(bytes.find("PK\x06\x06"), std::string::npos); // Zip64 end record
    ExpectComment(Dir() + "sparse.zip");
    cUnzip u;
    List(u, "sparse.zip");
    // The stored Windows-1252 comment must come back as the UTF-8 text given to the writer.
    EXPECT_EQ(u.Comment(), rec.comment);
    EXPECT_EQ(u.FileCount(), 2);
    std::string out;
    EXPECT_EQ(RunCommand("unzip -tq " + Quote(Dir() + "sparse.zip") + " 2>&1", &out), 0) << out;
}

TEST_F(ScaleTest, MoreThan65535Members) {
    const int count = 70000;
    for (int i = 0; i < count; ++i) {
        std::string rel = "work/d" + std::to_string(i / 1000) + "/f" + std::to_string(i) + ".txt";
        // The folder is made at the first file of each thousand, before that file is opened: 69000
        // creates d69, which also holds 69999.
        if (i % 1000 == 0)
            fs::create_directories(Dir() + "work/d" + std::to_string(i / 1000));
        std::ofstream(Dir() + rel) << i;
    }
    double zipMiB = 0, unzipMiB = 0;
    ASSERT_TRUE(PackAndExtract(false, zipMiB, unzipMiB));
    std::printf("%d members: peak %.1f MiB writing, %.1f MiB extracting\n", count, zipMiB,
                unzipMiB);
    cUnzip u;
    List(u, "big.zip");
    // The classic end record counts members in 16 bits; cut to that width, 70000 would read as
    // 4464.
    EXPECT_EQ(u.FileCount(), count);
    EXPECT_EQ(ReadFile(Dir() + "out/d69/f69999.txt"), "69999");
    std::string out;
    EXPECT_EQ(RunCommand("unzip -tq " + Quote(Dir() + "big.zip") + " 2>&1", &out), 0) << out;
}

} // namespace
} // namespace mailstow::test
