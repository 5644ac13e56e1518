#include "support/ScratchTest.h"
#include "util/fileutil.h"
#include "util/working_folders.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace mailstow {
namespace {

namespace fs = std::filesystem;

using WorkingFolders = test::ScratchTest;

TEST_F(WorkingFolders, NotedFoldersGoAtExitOthersAreRefused) {
    std::string a = MakeTempFolder();
    std::string b = MakeTempFolder();
    WriteFile("tmp/" + fs::path(a).parent_path().filename().string() + "/IdList.lst", "x");
    EXPECT_TRUE(NoteWorkingFolder(a));
    EXPECT_TRUE(NoteWorkingFolder(b.substr(0, b.size() - 1)));
    EXPECT_TRUE(NoteWorkingFolder(a)); // noted once

    std::string home = WriteFile("home/letter.txt", "keep");
    for (std::string wrong : {std::string(), Dir() + "home", TempPath(), TempPath() + "x/../..",
                              std::string("tmp"), TempPath() + "a/b"})
        EXPECT_FALSE(NoteWorkingFolder(wrong)) << wrong;
    EXPECT_EQ(NotedWorkingFolders().size(), 2u);

    RemoveWorkingFolders();
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
    EXPECT_TRUE(fs::exists(home));
    EXPECT_TRUE(NotedWorkingFolders().empty());
}

} // namespace
} // namespace mailstow
