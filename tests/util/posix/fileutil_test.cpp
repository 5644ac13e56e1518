#include "support/ScratchTest.h"
#include "support/ScriptedPrompter.h"
#include "util/fileutil.h"
#include "util/path.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace mailstow {
namespace {

namespace fs = std::filesystem;

using FileUtil = test::ScratchTest;

size_t CountEntries(const std::string& folder) {
    size_t n = 0;
    for (auto it = fs::directory_iterator(folder); it != fs::directory_iterator(); ++it)
        ++n;
    return n;
}

TEST_F(FileUtil, FileAndPathExistence) {
    WriteFile("plain.txt", "x");
    WriteFile(".hidden/inside", "y");
    fs::create_symlink(Dir() + "nowhere", Dir() + "dangling");
    struct Case {
        std::string path;
        bool file, exists;
    } cases[] = {
        {"", false, false},
        {Dir() + "plain.txt", true, true},
        {Dir() + ".hidden", false, true},
        {Dir() + ".hidden/", false, true},
        {Dir() + "missing", false, false},
        {Dir() + "plain.txt/below", false, false},
        {Dir() + "dangling", false, true},
        {Dir() + "*.txt", false, true},
        {Dir() + ".hid*", false, true},
        {Dir() + "*.doc", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FileExists(c.path), c.file);
        EXPECT_EQ(PathExists(c.path), c.exists);
    }
}

TEST_F(FileUtil, MakePathCreatesEveryLevelAndCollapsesSeparators) {
    std::string p = Dir() + "a//b///c/";
    EXPECT_TRUE(MakePath(p));
    EXPECT_EQ(p, Dir() + "a/b/c/");
    EXPECT_TRUE(fs::is_directory(Dir() + "a/b/c"));
    // Made already: still true.
    EXPECT_TRUE(MakePath(p));
}

TEST_F(FileUtil, MakePathFailures) {
    std::string file = WriteFile("f.txt", "data");
    std::string existingFile = file;
    EXPECT_FALSE(MakePath(existingFile));
    EXPECT_TRUE(fs::is_regular_file(file));

    // Beneath a plain file: false, the levels made before it stay.
    std::string beneath = Dir() + "made/f.txt";
    fs::create_directories(Dir() + "made");
    fs::copy_file(file, beneath);
    std::string p = Dir() + "made/f.txt/x";
    EXPECT_FALSE(MakePath(p));
    // A level that cannot be made after two that could: those two stay.
    p = Dir() + "new1/new2/" + std::string(300, 'n') + "/z";
    EXPECT_FALSE(MakePath(p));
    EXPECT_TRUE(fs::is_directory(Dir() + "new1/new2"));

    for (std::string blank : {"", "   "})
        EXPECT_FALSE(MakePath(blank));
    // A relative path has no root: its first level must be there.
    std::string relative = "mailstow-no-such-level/x";
    EXPECT_FALSE(MakePath(relative));
}

TEST_F(FileUtil, DeleteFolderTreeRemovesEverything) {
    WriteFile("tree/a.txt", "a");
    WriteFile("tree/.hidden", "h");
    WriteFile("tree/sub/deeper/b.txt", "b");
    WriteFile("tree/sub/.hid/c", "c");
    fs::permissions(Dir() + "tree/a.txt", fs::perms::owner_read);
    fs::permissions(Dir() + "tree/sub/deeper", fs::perms::owner_read | fs::perms::owner_exec);
    DeleteFolderTree(Dir() + "tree/");
    EXPECT_FALSE(fs::exists(Dir() + "tree"));
}

// Runs fn in a child process with the scratch subfolder `home` as its working
// folder; as root, the child and everything under `home` but the paths in `theirs`
// belong to another account first, so that modes bind as they do for an ordinary
// user. True when fn answered true.
bool InFolderAsOrdinaryUser(const std::string& home, const std::function<bool()>& fn,
                            const std::set<std::string>& theirs = {}) {
    const uid_t nobody = 65534;
    const bool root = geteuid() == 0;
    if (root) {
        EXPECT_EQ(lchown(home.c_str(), nobody, nobody), 0);
        for (auto it = fs::recursive_directory_iterator(home);
             it != fs::recursive_directory_iterator(); ++it) {
            if (theirs.count(it->path().string()))
                continue;
            EXPECT_EQ(lchown(it->path().c_str(), nobody, nobody), 0) << it->path();
        }
    }
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(home.c_str()) != 0)
            _exit(3);
        if (root && (setgid(nobody) != 0 || setuid(nobody) != 0))
            _exit(4);
        _exit(fn() ? 0 : 1);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

mode_t ModeOf(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

TEST_F(FileUtil, DeleteFolderTreeEmptiesFoldersThatRefuseWriting) {
    // Read-only at the top and below, and a folder that cannot even be listed.
    const std::string home = Dir() + "home/";
    WriteFile("home/tree/a.txt", "a");
    WriteFile("home/tree/sub/b.txt", "b");
    WriteFile("home/tree/locked/c.txt", "c");
    fs::permissions(home + "tree/locked", fs::perms::none);
    fs::permissions(home + "tree", static_cast<fs::perms>(0500));
    for (const char* given : {"tree", "tree/"}) {
        SCOPED_TRACE(given);
        EXPECT_TRUE(InFolderAsOrdinaryUser(home, [given] {
            DeleteFolderTree(given);
            return !fs::exists(fs::symlink_status("tree"));
        }));
        fs::create_directories(home + "tree/x");
        fs::permissions(home + "tree", static_cast<fs::perms>(0500));
    }
}

TEST_F(FileUtil, DeleteFolderTreeLeavesWhatStaysAsItWas) {
    // Folders of another account can be neither emptied nor changed. What stays because
    // of them keeps the mode it had.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give folders to another account";
    const std::string home = Dir() + "home/";
    WriteFile("home/tree/theirs/kept.txt", "x");
    WriteFile("home/fixed/sub/gone.txt", "x");
    fs::permissions(home + "tree", static_cast<fs::perms>(0511));
    fs::permissions(home + "fixed/sub", static_cast<fs::perms>(0500));
    const std::set<std::string> theirs = {home + "tree/theirs", home + "tree/theirs/kept.txt",
                                          home + "fixed"};

    EXPECT_TRUE(InFolderAsOrdinaryUser(
        home,
        [] {
            DeleteFolderTree("tree");
            DeleteFolderTree("fixed/");
            return true;
        },
        theirs));
    // A read-only top folder, made writable to be emptied, that could not go.
    EXPECT_EQ(ModeOf(home + "tree"), 0511u);
    EXPECT_TRUE(fs::exists(home + "tree/theirs/kept.txt"));
    // A read-only subfolder that was emptied but could not be removed.
    EXPECT_EQ(ModeOf(home + "fixed/sub"), 0500u);
    EXPECT_FALSE(fs::exists(home + "fixed/sub/gone.txt"));
}

TEST_F(FileUtil, DeleteFolderTreeNeverFollowsLinks) {
    WriteFile("outside/keep.txt", "keep");
    WriteFile("outside/sub/keep2.txt", "keep");
    WriteFile("tree/x.txt", "x");
    fs::create_directory_symlink(Dir() + "outside", Dir() + "tree/link");
    fs::create_symlink(Dir() + "outside/keep.txt", Dir() + "tree/filelink");
    fs::create_directory_symlink(Dir() + "outside", Dir() + "toplink");

    DeleteFolderTree(Dir() + "tree");
    EXPECT_FALSE(fs::exists(fs::symlink_status(Dir() + "tree")));
    DeleteFolderTree(Dir() + "toplink/");
    EXPECT_FALSE(fs::exists(fs::symlink_status(Dir() + "toplink")));

    EXPECT_EQ(ReadFile(Dir() + "outside/keep.txt"), "keep");
    EXPECT_EQ(ReadFile(Dir() + "outside/sub/keep2.txt"), "keep");
}

TEST_F(FileUtil, DeleteFolderTreeStopsAfter4000Names) {
    fs::create_directories(Dir() + "big");
    for (int i = 0; i < 4100; ++i)
        WriteFile("big/f" + std::to_string(i), "");
    DeleteFolderTree(Dir() + "big");
    ASSERT_TRUE(fs::is_directory(Dir() + "big"));
    // 4,000 names with "." and "..": at most 3,998 files went.
    EXPECT_GE(CountEntries(Dir() + "big"), 4100u - 3998u);

    fs::create_directories(Dir() + "small");
    for (int i = 0; i < 500; ++i)
        WriteFile("small/f" + std::to_string(i), "");
    DeleteFolderTree(Dir() + "small");
    EXPECT_FALSE(fs::exists(Dir() + "small"));
}

TEST_F(FileUtil, MakeTempFolderIsNewPrivateAndNamedByPattern) {
    test::ScriptedPrompter prompter;
    std::set<std::string> seen;
    for (int i = 0; i < 30; ++i) {
        std::string made = MakeTempFolder(&prompter);
        ASSERT_FALSE(made.empty());
        EXPECT_EQ(made.back(), '/');
        EXPECT_EQ(path::Parent(made.substr(0, made.size() - 1)) + "/", TempPath());
        std::string name = path::FileName(path::WithoutTrailingSep(made));
        bool oe = name.size() == 8 && name.rfind("~oe", 0) == 0 &&
                  name.find_first_not_of("0123456789", 3) == std::string::npos;
        bool scr = name.rfind("scr", 0) == 0 && name.size() > 3;
        EXPECT_TRUE(oe || scr) << name;
        EXPECT_TRUE(seen.insert(made).second) << made;
        EXPECT_EQ(CountEntries(made), 0u);
        struct stat st;
        ASSERT_EQ(stat(made.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
}

TEST_F(FileUtil, MakeTempFolderNeverTakesAnExistingName) {
    // Names someone else holds, as a folder, a file or a dangling link, are passed over.
    std::string temp = TempPath();
    std::string target = Dir() + "elsewhere";
    fs::create_directory(temp + "~oe04217");
    WriteFile("tmp/scr12", "");
    ASSERT_EQ(symlink(target.c_str(), (temp + "scr13").c_str()), 0);
    std::vector<int> draws = {4217, 12, 13, 14};
    std::vector<std::pair<int, int>> ranges;
    size_t next = 0;
    auto random = [&](int lo, int hi) {
        ranges.push_back({lo, hi});
        return draws[next++];
    };
    test::ScriptedPrompter prompter;
    EXPECT_EQ(MakeTempFolderWith(random, &prompter), temp + "scr14/");
    EXPECT_EQ(ranges,
              (std::vector<std::pair<int, int>>{{0, 99998}, {0, 8999}, {0, 8999}, {0, 8999}}));
    EXPECT_EQ(prompter.yields, 3);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(CountEntries(temp + "~oe04217"), 0u);

    next = 0;
    draws = {7, 0};
    EXPECT_EQ(MakeTempFolderWith(random, nullptr), temp + "~oe00007/");
}

TEST_F(FileUtil, MakeTempFolderMakesAMissingTemporaryFolder) {
    std::string temp = Dir() + "not/yet/";
    setenv("TMPDIR", temp.c_str(), 1);
    EXPECT_EQ(GetTempFolder(), temp);
    std::string made = MakeTempFolder();
    EXPECT_EQ(made.rfind(temp, 0), 0u);
    EXPECT_TRUE(fs::is_directory(made));

    // A temporary folder that cannot exist gives no folder at all.
    std::string blocked = WriteFile("blocked", "") + "/";
    setenv("TMPDIR", blocked.c_str(), 1);
    EXPECT_EQ(MakeTempFolder(), "");
}

TEST_F(FileUtil, StandardFolders) {
    EXPECT_EQ(GetTempFolder(), TempPath());
    unsetenv("TMPDIR");
    EXPECT_EQ(GetTempFolder(), "/tmp/");

    std::string app = GetAppFolder();
    EXPECT_EQ(app.back(), '/');
    EXPECT_TRUE(fs::exists(app + "util_tests"));
    EXPECT_EQ(GetSystemFolder(), app);
    EXPECT_EQ(GetAppName(), "util_tests");
    EXPECT_TRUE(IsWindowsNT());
}

class SpecialFolder : public test::ScratchTest {
  protected:
    void SetUp() override {
        ScratchTest::SetUp();
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DOCUMENTS_DIR"}) {
            const char* v = getenv(name);
            saved_.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
        }
        setenv("HOME", (Dir() + "home").c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_DOCUMENTS_DIR");
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        ScratchTest::TearDown();
    }

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(SpecialFolder, DocumentsFollowXdg) {
    std::string home = Dir() + "home";
    EXPECT_EQ(GetSpecialFolder(kCsidlPersonal), home + "/Documents/");

    WriteFile("home/.config/user-dirs.dirs", "# written by xdg-user-dirs-update\n"
                                             "XDG_DESKTOP_DIR=\"$HOME/Desk\"\n"
                                             "XDG_DOCUMENTS_DIR=\"$HOME/My Papers\"\n");
    EXPECT_EQ(GetSpecialFolder(kCsidlPersonal), home + "/My Papers/");
    EXPECT_EQ(GetSpecialFolder(0), home + "/Desk/");

    setenv("XDG_CONFIG_HOME", (Dir() + "cfg").c_str(), 1);
    WriteFile("cfg/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n");
    EXPECT_EQ(GetSpecialFolder(kCsidlPersonal), "/srv/docs/");

    setenv("XDG_DOCUMENTS_DIR", "/data/Docs", 1);
    EXPECT_EQ(GetSpecialFolder(kCsidlPersonal), "/data/Docs/");

    EXPECT_EQ(GetSpecialFolder(0x28), home + "/");
    EXPECT_EQ(GetSpecialFolder(12345), "");
}

TEST(ShellErrorTable, MapsEveryResult) {
    const long dflt = -2147220456; // vbObjectError + 0x418
    struct Case {
        long result, number;
        const char* description;
    } cases[] = {
        {0, 7, "Out of memory"},
        {2, 53, "File not found"},
        {3, 76, "Path not found"},
        {5, 75, "Path/file access error"},
        {8, 7, "Out of memory"},
        {11, dflt + 11, "The executable file is invalid or corrupt"},
        {26, 75, "A sharing violation occurred."},
        {27, dflt + 27, "This file type does not have a valid file association."},
        {28, 286, "The file could not be opened due to time out. Please try again in a moment."},
        {29, 285,
         "The file could not be opened because the DDE transaction failed. Please try again in a "
         "moment."},
        {30, 285,
         "The file could not be opened because the target application is busy. Please try again "
         "in a moment."},
        {31, dflt + 31, "No application is associated with this file type."},
        {32, 48, "The specified dynamic-link library was not found."},
        {1, dflt + 1,
         "An error occurred occurred whilst trying to open or print the selected file."},
        {17, dflt + 17,
         "An error occurred occurred whilst trying to open or print the selected file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        ShellError e = ShellErrorFor(c.result);
        EXPECT_EQ(e.number, c.number);
        EXPECT_EQ(e.description, c.description);
        EXPECT_EQ(e.source, "util_tests.GShell");
    }
}

TEST_F(FileUtil, ShellOpenReportsMissingDocuments) {
    struct Case {
        std::string file, folder, verb;
        long number;
    } cases[] = {
        {Dir() + "missing.html", "", "open", 53},
        {"missing.html", Dir(), "", 53},
        {Dir() + "no/such/folder/help.html", "", "open", 76},
        {Dir() + "x.html", Dir() + "no-folder", "open", 76},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.file);
        ShellError error;
        EXPECT_FALSE(ShellOpen(c.file, kSwShowDefault, "", c.folder, c.verb, &error));
        EXPECT_EQ(error.number, c.number);
        if (c.number == 53) {
            EXPECT_EQ(error.description, "File not found");
        }
    }
}

TEST_F(FileUtil, ShellOpenStartsAProgramWithoutAShell) {
    // The parameters reach the program as words: no shell ever reads them.
    std::string script = WriteFile("prog.sh", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.out\"\n");
    fs::permissions(script, fs::perms::owner_all);
    std::string verb = "open";
    ShellError error;
    ASSERT_TRUE(ShellOpen(script, kSwShowNormal, "one \"two words\" ;touch$IFS" + Dir() + "pwned",
                          Dir(), verb, &error));
    std::string out;
    for (int i = 0; i < 500 && out.find("pwned") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        out = ReadFile(script + ".out");
    }
    EXPECT_EQ(out, "one\ntwo words\n;touch$IFS" + Dir() + "pwned\n");
    EXPECT_FALSE(fs::exists(Dir() + "pwned"));

    std::string print = "print";
    EXPECT_FALSE(ShellOpen(script, kSwShowNormal, "", "", print, &error));
    EXPECT_EQ(error.description, "No application is associated with this file type.");
}

// A stand-in xdg-open first on PATH records what it was asked to open.
class ShellOpenDocument : public test::ScratchTest {
  protected:
    void SetUp() override {
        ScratchTest::SetUp();
        oldPath_ = getenv("PATH") ? getenv("PATH") : "";
        setenv("PATH", (Dir() + "bin:" + oldPath_).c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", oldPath_.c_str(), 1);
        ScratchTest::TearDown();
    }
    void FakeXdgOpen(int exitCode) {
        std::string fake =
            WriteFile("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> \"" + Dir() +
                                          "opened\"\nexit " + std::to_string(exitCode) + "\n");
        fs::permissions(fake, fs::perms::owner_all);
    }

  private:
    std::string oldPath_;
};

TEST_F(ShellOpenDocument, DocumentsGoToXdgOpen) {
    FakeXdgOpen(0);
    // The execute bit alone (as on a FAT mount) does not make a document a program.
    std::string doc = WriteFile("help.html", "<html></html>");
    fs::permissions(doc, fs::perms::owner_all);
    std::string verb = "open";
    ShellError error;
    EXPECT_TRUE(ShellOpen(doc, kSwShowDefault, "", "", verb, &error));
    EXPECT_EQ(ReadFile(Dir() + "opened"), doc + "\n");

    FakeXdgOpen(3); // no program for this kind of file
    EXPECT_FALSE(ShellOpen(doc, kSwShowDefault, "", "", verb, &error));
    EXPECT_EQ(error.number, -2147220456 + 31);
    EXPECT_EQ(error.description, "No application is associated with this file type.");
}

} // namespace
} // namespace mailstow
