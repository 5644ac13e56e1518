// The file and folder routines over the Windows calls.
#include "support/ScratchTest.h"
#include "support/ScriptedPrompter.h"
#include "util/fileutil.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <set>

namespace mailstow {
namespace {

namespace fs = std::filesystem;

class FileUtilWin32 : public test::ScratchTest {
  protected:
    // The scratch folder in Windows form, ending with "\".
    std::string Win(const std::string& rel = "") const {
        std::string p = Dir() + rel;
        for (char& c : p)
            if (c == '/')
                c = '\\';
        return p;
    }
    void Attributes(const std::string& rel, DWORD attributes) {
        ASSERT_TRUE(SetFileAttributesA(Win(rel).c_str(), attributes)) << rel;
    }
};

TEST_F(FileUtilWin32, ExistenceSeesHiddenAndSystemEntries) {
    WriteFile("plain.txt", "x");
    WriteFile("secret/inside", "y");
    WriteFile("sys.dat", "z");
    Attributes("secret", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_DIRECTORY);
    Attributes("sys.dat", FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN);
    struct Case {
        std::string path;
        bool file, exists;
    } cases[] = {
        {"", false, false},
        {Win("plain.txt"), true, true},
        {Win("sys.dat"), true, true},
        {Win("secret"), false, true},
        {Win("secret\\"), false, true},
        {Win("missing"), false, false},
        {Win("plain.txt\\below"), false, false},
        {Win("*.txt"), false, true},
        {Win("sec*"), false, true},
        {Win("*.doc"), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FileExists(c.path), c.file);
        EXPECT_EQ(PathExists(c.path), c.exists);
    }
}

TEST_F(FileUtilWin32, MakePathFromTheDrive) {
    std::string p = Win() + "a\\\\b\\";
    EXPECT_TRUE(MakePath(p));
    EXPECT_EQ(p, Win() + "a\\b\\");
    EXPECT_TRUE(fs::is_directory(Win("a\\b")));
    std::string network = "\\\\server\\share\\x";
    EXPECT_FALSE(MakePath(network));
    EXPECT_EQ(network, "\\server\\share\\x");
    // A plain file is not a folder, wherever it stands on the path.
    std::string file = WriteFile("f.txt", "data");
    EXPECT_FALSE(MakePath(file));
    std::string beneath = Win("f.txt\\x");
    EXPECT_FALSE(MakePath(beneath));
}

TEST_F(FileUtilWin32, DeleteFolderTreeClearsReadOnlyHiddenAndSystemFiles) {
    WriteFile("tree/a.txt", "a");
    WriteFile("tree/sub/deeper/b.txt", "b");
    WriteFile("tree/sub/c.sys", "c");
    Attributes("tree\\a.txt", FILE_ATTRIBUTE_READONLY);
    Attributes("tree\\sub\\c.sys", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    Attributes("tree\\sub\\deeper", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);
    DeleteFolderTree(Win("tree\\"));
    EXPECT_FALSE(fs::exists(Win("tree")));
}

TEST_F(FileUtilWin32, DeleteFolderTreeStopsAfter4000Names) {
    fs::create_directories(Win("big"));
    for (int i = 0; i < 4100; ++i)
        WriteFile("big/f" + std::to_string(i), "");
    DeleteFolderTree(Win("big"));
    ASSERT_TRUE(fs::is_directory(Win("big")));
}

TEST_F(FileUtilWin32, FoldersEndWithABackslash) {
    std::string temp = GetTempFolder();
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(temp.back(), '\\');
    EXPECT_EQ(temp, Win("tmp\\"));
    for (const std::string& f :
         {GetSystemFolder(), GetAppFolder(), GetSpecialFolder(kCsidlPersonal)}) {
        SCOPED_TRACE(f);
        ASSERT_FALSE(f.empty());
        EXPECT_EQ(f.back(), '\\');
        EXPECT_TRUE(fs::is_directory(f));
    }
    EXPECT_TRUE(fs::exists(GetAppFolder() + "util_tests.exe"));
    EXPECT_EQ(GetAppName(), "util_tests");
    EXPECT_EQ(GetSpecialFolder(0x7FFF), "");
    EXPECT_TRUE(IsWindowsNT());
}

TEST_F(FileUtilWin32, MakeTempFolderIsNewAndNamedByPattern) {
    test::ScriptedPrompter prompter;
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        std::string made = MakeTempFolder(&prompter);
        ASSERT_FALSE(made.empty());
        EXPECT_EQ(made.back(), '\\');
        EXPECT_EQ(made.rfind(GetTempFolder(), 0), 0u) << made;
        EXPECT_TRUE(fs::is_directory(made));
        EXPECT_TRUE(seen.insert(made).second) << made;
    }
    fs::create_directory(GetTempFolder() + "~oe00042");
    std::vector<int> draws = {42, 7};
    size_t next = 0;
    auto random = [&](int, int) { return draws[next++]; };
    EXPECT_EQ(MakeTempFolderWith(random, &prompter), GetTempFolder() + "scr7\\");
}

TEST_F(FileUtilWin32, ShellOpenOnAMissingDocument) {
    std::string verb = "open";
    ShellError error;
    EXPECT_FALSE(ShellOpen(Win("missing.html"), kSwShowDefault, "", "", verb, &error));
    EXPECT_EQ(error.number, 53);
    EXPECT_EQ(error.description, "File not found");
    EXPECT_EQ(error.source, "util_tests.GShell");
}

} // namespace
} // namespace mailstow
