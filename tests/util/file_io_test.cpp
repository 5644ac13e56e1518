#include "support/ScratchTest.h"
#include "util/ReadOnlyFile.h"
#include "util/file_io.h"
#include "util/fs_path.h"
#include "util/path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace mailstow {
namespace {

namespace fs = std::filesystem;

using FileIo = test::ScratchTest;

// Names outside ASCII, one outside Windows-1252 too: std::filesystem takes and
// gives them as the same UTF-8 the file functions use, on Windows as well.
TEST_F(FileIo, NamesOutsideAsciiCrossStdFilesystemAsUtf8) {
    const std::vector<std::string> names = {"Gr\u00fc\u00dfe.dbx", "\u20ac 5.txt",
                                            "\u65e5\u672c.txt"};
    for (const std::string& name : names) {
        std::ofstream(path::Fs(Dir() + name), std::ios::binary) << name;
        EXPECT_EQ(fileio::LinkStatus(Dir() + name).kind, fileio::Kind::File) << name;
        EXPECT_EQ(fileio::ReadWholeFile(Dir() + name).value_or(""), name);
        std::FILE* in = path::OpenFile(Dir() + name, "rb");
        ASSERT_NE(in, nullptr) << name;
        char first = 0;
        EXPECT_EQ(std::fread(&first, 1, 1, in), 1u);
        std::fclose(in);
        EXPECT_EQ(first, name[0]);
    }
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(path::Fs(Dir())))
        if (entry.is_regular_file())
            found.push_back(path::Utf8(entry.path().filename()));
    std::sort(found.begin(), found.end());
    std::vector<std::string> expected = names;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
    EXPECT_EQ(path::Utf8(path::Fs(Dir() + names[0])), Dir() + names[0]);
}

TEST_F(FileIo, StatusTellsKindsWithAndWithoutFollowingLinks) {
    WriteFile("file.txt", "12345");
    fs::create_directories(Dir() + "folder");
    WriteFile("plain", "x");
    struct Case {
        std::string path;
        fileio::Kind link, target;
    };
    std::vector<Case> cases = {
        {Dir() + "file.txt", fileio::Kind::File, fileio::Kind::File},
        {Dir() + "folder", fileio::Kind::Folder, fileio::Kind::Folder},
        {Dir() + "missing", fileio::Kind::Missing, fileio::Kind::Missing},
        {Dir() + "plain/beneath", fileio::Kind::Missing, fileio::Kind::Missing},
    };
#ifndef _WIN32
    fs::create_symlink(Dir() + "file.txt", Dir() + "to-file");
    fs::create_directory_symlink(Dir() + "folder", Dir() + "to-folder");
    fs::create_symlink(Dir() + "nowhere", Dir() + "dangling");
    cases.push_back({Dir() + "to-file", fileio::Kind::Link, fileio::Kind::File});
    cases.push_back({Dir() + "to-folder", fileio::Kind::Link, fileio::Kind::Folder});
    cases.push_back({Dir() + "dangling", fileio::Kind::Link, fileio::Kind::Missing});
    cases.push_back({"/dev/null", fileio::Kind::Other, fileio::Kind::Other});
#endif
    for (const Case& c : cases) {
        const fileio::Status link = fileio::LinkStatus(c.path);
        const fileio::Status target = fileio::TargetStatus(c.path);
        EXPECT_EQ(link.kind, c.link) << c.path;
        EXPECT_EQ(target.kind, c.target) << c.path;
        EXPECT_EQ(target.error != 0, c.target == fileio::Kind::Missing) << c.path;
    }
}

TEST_F(FileIo, StatusGivesSizeTimeAndIdentity) {
    const std::string file = WriteFile("file.txt", std::string(70000, 'a'));
    const std::string later = WriteFile("other.txt", "b");
    fs::last_write_time(file, fs::last_write_time(later) - std::chrono::hours(24 * 400));
    const fileio::Status st = fileio::LinkStatus(file);
    const fileio::Status other = fileio::LinkStatus(later);
    EXPECT_EQ(st.size, 70000u);
    EXPECT_EQ(other.size, 1u);
    EXPECT_EQ(other.modified - st.modified, 400 * 86400);
    EXPECT_EQ(fileio::TargetStatus(file).modified, st.modified);
    EXPECT_FALSE(st.device == other.device && st.node == other.node);
    // A second name of the same file is the same file.
    fs::create_hard_link(file, Dir() + "again.txt");
    const fileio::Status again = fileio::LinkStatus(Dir() + "again.txt");
    EXPECT_EQ(again.device, st.device);
    EXPECT_EQ(again.node, st.node);
}

TEST_F(FileIo, ListFolderNamesEveryEntryButTheDots) {
    WriteFile("list/a.txt", "a");
    WriteFile("list/.hidden", "h");
    fs::create_directories(Dir() + "list/sub");
    auto names = fileio::ListFolder(Dir() + "list");
    ASSERT_TRUE(names);
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{".hidden", "a.txt", "sub"}));
    fs::create_directories(Dir() + "empty");
    ASSERT_TRUE(fileio::ListFolder(Dir() + "empty"));
    EXPECT_TRUE(fileio::ListFolder(Dir() + "empty")->empty());
    for (const std::string& bad : {Dir() + "missing", Dir() + "list/a.txt"}) {
        int error = 0;
        EXPECT_FALSE(fileio::ListFolder(bad, &error)) << bad;
        EXPECT_NE(error, 0) << bad;
    }
}

TEST_F(FileIo, MakeFolderAndRemoveFileAnswerForWhatIsThere) {
    WriteFile("plain", "x");
    fs::create_directories(Dir() + "there");
    struct Case {
        std::string path;
        bool made;
    } folders[] = {
        {Dir() + "new", true},
        {Dir() + "there", true},
        {Dir() + "plain", false},
        {Dir() + "plain/beneath", false},
        {Dir() + "missing/below", false},
    };
    for (const Case& c : folders) {
        int error = -1;
        EXPECT_EQ(fileio::MakeFolder(c.path, &error), c.made) << c.path;
        EXPECT_EQ(error == 0, c.made) << c.path;
    }
    EXPECT_TRUE(fs::is_directory(Dir() + "new"));
    EXPECT_TRUE(fs::is_regular_file(Dir() + "plain"));

    WriteFile("gone.txt", "x");
    struct Removal {
        std::string path;
        bool removed;
    } removals[] = {
        {Dir() + "gone.txt", true},
        {Dir() + "never-there.txt", true},
        {Dir() + "there", false},
    };
    for (const Removal& r : removals) {
        int error = -1;
        EXPECT_EQ(fileio::RemoveFile(r.path, &error), r.removed) << r.path;
        EXPECT_EQ(error == 0, r.removed) << r.path;
    }
    EXPECT_FALSE(fs::exists(Dir() + "gone.txt"));
    EXPECT_TRUE(fs::is_directory(Dir() + "there"));
#ifndef _WIN32
    fs::create_symlink(Dir() + "plain", Dir() + "link");
    EXPECT_TRUE(fileio::RemoveFile(Dir() + "link"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(Dir() + "link")));
    EXPECT_EQ(ReadFile(Dir() + "plain"), "x");
#endif
}

TEST_F(FileIo, ReadWholeFileReadsEveryByteOrNothing) {
    std::string bytes(200000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    const std::string big = WriteFile("big.bin", bytes);
    const std::string empty = WriteFile("empty.txt", "");
    EXPECT_EQ(fileio::ReadWholeFile(big), bytes);
    EXPECT_EQ(fileio::ReadWholeFile(empty), std::string());
    WriteFile("plain", "x");
    fs::create_directories(Dir() + "folder");
    for (const std::string& bad : {Dir() + "missing", Dir() + "folder", Dir() + "plain/beneath"})
        EXPECT_FALSE(fileio::ReadWholeFile(bad)) << bad;
#ifndef _WIN32
    // A file whose size the system does not tell comes whole too.
    auto cmdline = fileio::ReadWholeFile("/proc/self/cmdline");
    ASSERT_TRUE(cmdline);
    EXPECT_NE(cmdline->find("util_tests"), std::string::npos);
    // A link is followed.
    fs::create_symlink(big, Dir() + "to-big");
    EXPECT_EQ(fileio::ReadWholeFile(Dir() + "to-big"), bytes);
#endif
}

TEST_F(FileIo, ReadOnlyFileReadsInPiecesToTheEnd) {
    const std::string file = WriteFile("data.txt", "0123456789");
    ReadOnlyFile f;
    ASSERT_TRUE(f.Open(file));
    char buf[4];
    std::string got;
    for (long long n; (n = f.Read(buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(got, "0123456789");
    EXPECT_EQ(f.Read(buf, sizeof buf), 0);
    f.Close();
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(f.Read(buf, sizeof buf), -1);
    EXPECT_FALSE(f.Open(Dir() + "missing"));
    EXPECT_NE(f.Error(), 0);
}

#ifndef _WIN32
TEST_F(FileIo, ReadOnlyFileNeverOpensThroughALink) {
    const std::string outside = WriteFile("outside/secret.txt", "secret");
    fs::create_symlink(outside, Dir() + "link.txt");
    ReadOnlyFile f;
    EXPECT_FALSE(f.Open(Dir() + "link.txt"));
    EXPECT_NE(f.Error(), 0);
    EXPECT_TRUE(f.Open(outside));
}
#endif

#ifndef _WIN32
// The process's mask as the system tells it, without setting it.
unsigned MaskNow() {
    const std::optional<std::string> status = fileio::ReadWholeFile("/proc/self/status");
    const size_t at = status ? status->find("\nUmask:") : std::string::npos;
    return at == std::string::npos
               ? 0u
               : static_cast<unsigned>(std::stoul(status->substr(at + 7), nullptr, 8));
}

// Extraction threads ask for the mode of new files all at once: the process's mask
// must come through whole, for every file made after them.
TEST_F(FileIo, NewFileModeFromManyThreadsKeepsTheMask) {
    if (fileio::ReadWholeFile("/proc/self/status")->find("\nUmask:") == std::string::npos)
        GTEST_SKIP() << "this system's /proc does not tell the mask";
    const unsigned mask = MaskNow();
    const unsigned expected = 0666u & ~mask;
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200000; ++i)
                if (fileio::NewFileMode() != expected)
                    ++wrong;
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(MaskNow(), mask);
    umask(static_cast<mode_t>(mask));
}
#endif

TEST_F(FileIo, FailureTextNamesTheSystemsReason) {
    WriteFile("plain", "x");
    int error = 0;
    ASSERT_FALSE(fileio::ListFolder(Dir() + "plain", &error));
    const std::string text = fileio::FailureText("Cannot list the folder", error);
    EXPECT_EQ(text.rfind("Cannot list the folder", 0), 0u) << text;
#ifdef _WIN32
    EXPECT_EQ(text, "Cannot list the folder (error " + std::to_string(error) + ")");
#else
    EXPECT_EQ(text, "Cannot list the folder: " + fileio::ErrorText(error));
#endif
}

} // namespace
} // namespace mailstow
