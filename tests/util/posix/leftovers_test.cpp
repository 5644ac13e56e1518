// Leftovers of killed runs: the next writer removes what carries our name, belongs
// to the user and nobody holds, and nothing else.
#include "support/ScratchTest.h"
#include "util/AtomicFile.h"
#include "util/fileutil.h"
#include "util/leftovers.h"
#include "util/path.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

TEST_F(Leftovers, TheSweepTakesOnlyItsOwnNamesAndRealFolders) {
    const std::string temp = TempPath();
    const std::string lock = kWorkingFolderLock;
    // What lies around the temporary folder, and in it, that no sweep may touch.
    const std::string besideTemp = WriteFile("letter.txt", "keep");
    const std::string inTemp = WriteFile("tmp/notes.txt", "keep");
    const std::string victim = WriteFile("victim/secret.txt", "keep");
    struct Case {
        const char* lock;   // the lock file's name, before the suffix
        const char* folder; // a folder with a file in it, or nullptr
        bool hardLink;      // the lock is a second name of the victim's file
        bool gone;
    };
    const Case cases[] = {
        {"..", nullptr, false, false},         // "...mailstow-lock": the temporary folder's parent
        {".", nullptr, false, false},          // "..mailstow-lock": the temporary folder
        {"report", "report", true, false},     // a victim's file linked in beside a folder
        {"~oe12121", "~oe12121", true, false}, // the same under a name of ours
        {"~oe1234", "~oe1234", false, false},  // four digits
        {"~oe123456", "~oe123456", false, false},
        {"scrap", "scrap", false, false},
        {"scr12345678901", "scr12345678901", false, false},
        {"~oe54321", "~oe54321", false, true}, // ours, left by a killed run
        {"scr77", "scr77", false, true},
        {"scr123456789", "scr123456789", false, true},
    };
    for (const Case& c : cases) {
        if (c.folder)
            WriteFile(std::string("tmp/") + c.folder + "/IdList.lst", "data");
        const std::string name = temp + c.lock + lock;
        if (c.hardLink)
            ASSERT_EQ(link(victim.c_str(), name.c_str()), 0) << name;
        else
            WriteFile(std::string("tmp/") + c.lock + lock, "");
    }

    ASSERT_FALSE(MakeTempFolder().empty());

    for (const Case& c : cases) {
        if (c.folder) {
            EXPECT_EQ(fs::exists(temp + c.folder + "/IdList.lst"), !c.gone) << c.folder;
        }
        EXPECT_EQ(fs::exists(temp + c.lock + lock), !c.gone) << c.lock;
    }
    EXPECT_EQ(ReadFile(besideTemp), "keep");
    EXPECT_EQ(ReadFile(inTemp), "keep");
    EXPECT_EQ(ReadFile(victim), "keep");
}

// A second local user for the test, made when the test runs as root.
std::optional<std::pair<uid_t, gid_t>> SecondUser() {
    if (geteuid() != 0)
        return std::nullopt;
    const char* name = "mailstow-other";
    if (!getpwnam(name) &&
        test::RunCommand(std::string("useradd -M -s /bin/false ") + name + " >/dev/null 2>&1") != 0)
        return std::nullopt;
    const passwd* pw = getpwnam(name);
    if (!pw)
        return std::nullopt;
    return std::make_pair(pw->pw_uid, pw->pw_gid);
}

// Runs fn in a child process as user, in the folder open as dir (reached before the
// user is taken on, so the folders above need not let them in).
bool AsUser(const std::pair<uid_t, gid_t>& user, int dir, const std::function<bool(int)>& fn) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgid(user.second) != 0 || setuid(user.first) != 0)
            _exit(4);
        _exit(fn(dir) ? 0 : 1);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Every name a working folder can get in its first tries, taken by someone else: the
// sweep gives up on them, and a working folder is still made under a fresh name.
TEST_F(Leftovers, NamesTakenBySomeoneElseStillLeaveAWorkingFolder) {
    const std::string temp = TempPath();
    fs::create_directories(temp);
    const std::string lock = kWorkingFolderLock;
    std::vector<std::string> names;
    for (int i = 0; i <= 99999; ++i) {
        char name[16];
        snprintf(name, sizeof name, "~oe%05d", i);
        names.push_back(name + lock);
    }
    for (int i = 0; i < 9000; ++i)
        names.push_back("scr" + std::to_string(i) + lock);
    const int dir = open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    const auto other = SecondUser();
    if (other) {
        // A shared temporary folder, as /tmp is.
        ASSERT_EQ(chmod(temp.c_str(), 01777), 0);
        EXPECT_TRUE(AsUser(*other, dir, [&names](int d) {
            for (const std::string& n : names) {
                const int fd = openat(d, n.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                if (fd < 0)
                    return false;
                close(fd);
            }
            return true;
        }));
    } else {
        // Without a second user, entries no sweep may take block the names as well.
        std::cout << "[ NOTE ] no second user can be made; the names are taken by links\n";
        for (const std::string& n : names)
            ASSERT_EQ(symlinkat("/nonexistent", dir, n.c_str()), 0) << n;
    }
    close(dir);

    const std::string made = MakeTempFolder();
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(path::Parent(path::WithoutTrailingSep(made)), path::WithoutTrailingSep(temp));
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(made)));
    EXPECT_TRUE(fs::exists(path::WithoutTrailingSep(made) + lock));
    // Someone else's entries stay as they were.
    EXPECT_TRUE(fs::exists(fs::symlink_status(temp + names.front())));
    EXPECT_TRUE(fs::exists(fs::symlink_status(temp + names.back())));
    DeleteFolderTree(made);
}

TEST_F(Leftovers, AnotherUsersWorkingFolderStays) {
    const auto other = SecondUser();
    if (!other)
        GTEST_SKIP() << "a second local user can only be made as root";
    const std::string temp = TempPath();
    fs::create_directories(temp);
    ASSERT_EQ(chmod(temp.c_str(), 01777), 0);
    const int dir = open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    const std::string lock = kWorkingFolderLock;
    EXPECT_TRUE(AsUser(*other, dir, [&lock](int d) {
        // A killed run of the other user's, and their lock beside a folder of ours.
        const bool made = mkdirat(d, "~oe31313", 0700) == 0 && mkdirat(d, "~oe42424", 0777) == 0;
        for (const char* n : {"~oe31313", "~oe42424"}) {
            const int fd = openat(d, (n + lock).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0)
                return false;
            close(fd);
        }
        const int fd = openat(d, "~oe31313/IdList.lst", O_WRONLY | O_CREAT | O_EXCL, 0644);
        return made && fd >= 0 && close(fd) == 0;
    }));
    close(dir);
    WriteFile("tmp/~oe42424/mine.txt", "mine");

    ASSERT_FALSE(MakeTempFolder().empty());
    EXPECT_TRUE(fs::exists(temp + "~oe31313/IdList.lst"));
    EXPECT_TRUE(fs::exists(temp + "~oe31313" + lock));
    EXPECT_TRUE(fs::exists(temp + "~oe42424/mine.txt"));
}

} // namespace
} // namespace mailstow
