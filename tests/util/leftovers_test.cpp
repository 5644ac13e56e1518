// Leftovers of killed runs: the next writer removes what carries our name, belongs
// to the user and nobody holds, and nothing else.
#include "support/ScratchTest.h"
#include "util/AtomicFile.h"
#include "util/fileutil.h"
#include "util/leftovers.h"
#include "util/path.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>

namespace mailstow {
namespace {

namespace fs = std::filesystem;

class Leftovers : public test::ScratchTest {
  protected:
    void TearDown() override {
        for (int fd : held_)
            close(fd);
        test::ScratchTest::TearDown();
    }
    // Holds a lock on file, as a running writer does.
    void Hold(const std::string& file) {
        const int fd = open(file.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0) << file;
        ASSERT_EQ(flock(fd, LOCK_EX), 0);
        held_.push_back(fd);
    }
    std::vector<int> held_;
};

TEST_F(Leftovers, TemporaryFilesOfKilledWritersGoWhenTheFolderIsWrittenAgain) {
    const std::string victim = WriteFile("victim.txt", "keep");
    struct Case {
        const char* name;
        bool gone;
    };
    const Case cases[] = {
        {".mailstow-Ab12Cd", true},    // left by a killed writer
        {".mailstow-Held01", false},   // a writer still at work
        {".mailstow-short", false},    // not a name we make
        {".mailstow-Ab12Cd.x", false}, //
        {"mailstow-Ab12Cd", false},    //
        {"report.txt", false},         //
    };
    for (const Case& c : cases)
        WriteFile(std::string("docs/") + c.name, "part");
    Hold(Dir() + "docs/.mailstow-Held01");
    ASSERT_EQ(symlink(victim.c_str(), (Dir() + "docs/.mailstow-Link01").c_str()), 0);
    fs::create_directories(Dir() + "docs/.mailstow-Dir001/inner");
    const bool root = geteuid() == 0;
    if (root) {
        WriteFile("docs/.mailstow-Other1", "someone else's");
        ASSERT_EQ(chown((Dir() + "docs/.mailstow-Other1").c_str(), 65534, 65534), 0);
    }

    AtomicFile out(Dir() + "docs/new.txt");
    ASSERT_TRUE(out.Open());
    ASSERT_TRUE(out.Write("new"));
    ASSERT_TRUE(out.Commit());

    for (const Case& c : cases)
        EXPECT_EQ(fs::exists(Dir() + "docs/" + c.name), !c.gone) << c.name;
    EXPECT_TRUE(fs::is_symlink(Dir() + "docs/.mailstow-Link01"));
    EXPECT_EQ(ReadFile(victim), "keep");
    EXPECT_TRUE(fs::is_directory(Dir() + "docs/.mailstow-Dir001/inner"));
    if (root) {
        EXPECT_TRUE(fs::exists(Dir() + "docs/.mailstow-Other1"));
    }
    EXPECT_EQ(ReadFile(Dir() + "docs/new.txt"), "new");
}

TEST_F(Leftovers, AFileBeingWrittenIsNeverTakenForALeftover) {
    // Two writers in one folder, the second starting while the first writes.
    AtomicFile first(Dir() + "a.txt");
    ASSERT_TRUE(first.Open());
    ASSERT_TRUE(first.Write("first"));
    ASSERT_TRUE(first.Flush());
    AtomicFile second(Dir() + "b.txt");
    ASSERT_TRUE(second.Open());
    ASSERT_TRUE(second.Write("second"));
    EXPECT_TRUE(second.Commit());
    EXPECT_TRUE(first.Commit());
    EXPECT_EQ(ReadFile(Dir() + "a.txt"), "first");
    EXPECT_EQ(ReadFile(Dir() + "b.txt"), "second");
}

TEST_F(Leftovers, WorkingFoldersOfKilledRunsGoWhenTheNextOneIsMade) {
    const std::string temp = TempPath();
    const std::string lock = kWorkingFolderLock;
    const std::string keep = WriteFile("keep/letter.txt", "keep");
    WriteFile("tmp/~oe11111/IdList.lst", "left by a killed run");
    WriteFile("tmp/~oe11111" + lock, "");
    WriteFile("tmp/~oe22222/IdList.lst", "no lock: not ours to judge");
    WriteFile("tmp/~oe33333/IdList.lst", "a run still at work");
    WriteFile("tmp/~oe33333" + lock, "");
    Hold(temp + "~oe33333" + lock);
    WriteFile("tmp/~oe44444" + lock, ""); // its folder went, the lock did not
    ASSERT_EQ(symlink(path::Parent(keep).c_str(), (temp + "~oe55555").c_str()), 0);
    WriteFile("tmp/~oe55555" + lock, "");

    const std::string made = MakeTempFolder();
    ASSERT_FALSE(made.empty());
    const std::string madeFolder = made.substr(0, made.size() - 1);
    EXPECT_TRUE(fs::exists(madeFolder + lock)) << "claimed while in use";

    EXPECT_FALSE(fs::exists(temp + "~oe11111"));
    EXPECT_FALSE(fs::exists(temp + "~oe11111" + lock));
    EXPECT_TRUE(fs::exists(temp + "~oe22222/IdList.lst"));
    EXPECT_TRUE(fs::exists(temp + "~oe33333/IdList.lst"));
    EXPECT_FALSE(fs::exists(temp + "~oe44444" + lock));
    EXPECT_TRUE(fs::is_symlink(temp + "~oe55555"));
    EXPECT_EQ(ReadFile(keep), "keep");

    // A run that ends normally leaves neither its folder nor its lock.
    DeleteFolderTree(made);
    EXPECT_FALSE(fs::exists(madeFolder));
    EXPECT_FALSE(fs::exists(madeFolder + lock));
}

} // namespace
} // namespace mailstow
