#include "support/ScratchTest.h"
#include "util/fileutil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace mailstow {
namespace {

namespace fs = std::filesystem;

class CopyFileTest : public test::ScratchTest {
  protected:
    // A source file with content and a modification time far in the past.
    std::string Source(const std::string& content) {
        const std::string from = WriteFile("from/sig.txt", content);
        fs::last_write_time(from, fs::last_write_time(from) - std::chrono::hours(24 * 400));
        return from;
    }
    // Names in folder other than the expected ones: leftovers of a copy.
    static size_t Entries(const std::string& folder) {
        size_t n = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder))
            ++n;
        return n;
    }
};

TEST_F(CopyFileTest, CopiesContentAndModificationTimeNewOrReplacing) {
    const std::string from = Source("new content");
    const std::string fresh = Dir() + "to/fresh.txt";
    fs::create_directories(Dir() + "to");
    const std::string old = WriteFile("to/old.txt", "old content that is longer than the new");
    for (const std::string& to : {fresh, old}) {
        ASSERT_TRUE(CopyFileReplacing(from, to)) << to;
        EXPECT_EQ(ReadFile(to), "new content") << to;
        EXPECT_EQ(fs::last_write_time(to), fs::last_write_time(from)) << to;
    }
    EXPECT_EQ(Entries(Dir() + "to"), 2u);
    EXPECT_EQ(ReadFile(from), "new content");
}

TEST_F(CopyFileTest, AFailureLeavesWhatWasThere) {
    const std::string from = Source("new content");
    const std::string old = WriteFile("to/old.txt", "old content");
    WriteFile("plain", "a file where a folder should be");
    fs::create_directories(Dir() + "to/a folder");
    struct Case {
        std::string from, to;
    };
    const Case cases[] = {
        {Dir() + "from/missing.txt", old},    // nothing to copy: the old file stays
        {Dir() + "from", old},                // a folder is not a file to copy
        {from, Dir() + "to/a folder"},        // a folder where the file would go
        {from, Dir() + "plain/beneath.txt"},  // a path beneath a plain file
        {from, Dir() + "no/such/folder.txt"}, // a folder that is not there
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(CopyFileReplacing(c.from, c.to)) << c.from << " -> " << c.to;
        EXPECT_EQ(ReadFile(old), "old content");
    }
    EXPECT_TRUE(fs::is_directory(Dir() + "to/a folder"));
    EXPECT_TRUE(fs::is_empty(Dir() + "to/a folder"));
    EXPECT_EQ(Entries(Dir() + "to"), 2u); // no temporary file left behind
}

#ifndef _WIN32
TEST_F(CopyFileTest, ALinkAtTheTargetIsReplacedNotFollowed) {
    const std::string from = Source("new content");
    const std::string outside = WriteFile("outside/keep.txt", "keep me");
    fs::create_directories(Dir() + "to");
    fs::create_symlink(outside, Dir() + "to/link.txt");
    ASSERT_TRUE(CopyFileReplacing(from, Dir() + "to/link.txt"));
    EXPECT_EQ(ReadFile(outside), "keep me");
    EXPECT_FALSE(fs::is_symlink(Dir() + "to/link.txt"));
    EXPECT_EQ(ReadFile(Dir() + "to/link.txt"), "new content");
}
#endif

TEST_F(CopyFileTest, MakePathRefusesAPlainFileAnywhereOnThePath) {
    WriteFile("plain", "data");
    WriteFile("made/file.txt", "data");
    const std::string cases[] = {
        Dir() + "plain",             // the path itself
        Dir() + "plain/",            // the same with a separator
        Dir() + "plain/sub",         // one level below
        Dir() + "plain/sub/deeper/", // more levels below
        Dir() + "made/file.txt/sig", // below a file in a folder that is there
    };
    for (std::string p : cases) {
        EXPECT_FALSE(MakePath(p)) << p;
        EXPECT_TRUE(fs::is_regular_file(Dir() + "plain"));
    }
    std::string ok = Dir() + "made/sub/";
    EXPECT_TRUE(MakePath(ok));
    EXPECT_TRUE(fs::is_directory(Dir() + "made/sub"));
#ifndef _WIN32
    // A link to a folder is a folder; a link to a file is not.
    fs::create_directory_symlink(Dir() + "made", Dir() + "dirlink");
    fs::create_symlink(Dir() + "plain", Dir() + "filelink");
    std::string viaDir = Dir() + "dirlink/more";
    EXPECT_TRUE(MakePath(viaDir));
    EXPECT_TRUE(fs::is_directory(Dir() + "made/more"));
    std::string viaFile = Dir() + "filelink/more";
    EXPECT_FALSE(MakePath(viaFile));
#endif
}

} // namespace
} // namespace mailstow
