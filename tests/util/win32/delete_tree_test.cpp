// DeleteFolderTree over the Windows calls: read-only folders, and what stays.
#include "support/ScratchTest.h"
#include "util/fileutil.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>

namespace mailstow {
namespace {

namespace fs = std::filesystem;

class DeleteTreeWin32 : public test::ScratchTest {
  protected:
    std::string Win(const std::string& rel = "") const {
        std::string p = Dir() + rel;
        for (char& c : p)
            if (c == '/')
                c = '\\';
        return p;
    }
    DWORD AttributesOf(const std::string& rel) const {
        return GetFileAttributesA(Win(rel).c_str());
    }
};

TEST_F(DeleteTreeWin32, WhatStaysKeepsItsAttributesAndGoesLater) {
    WriteFile("tree/sub/busy.txt", "b");
    WriteFile("tree/sub/gone.txt", "g");
    const DWORD folder = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY;
    const DWORD hiddenFolder = folder | FILE_ATTRIBUTE_HIDDEN;
    ASSERT_TRUE(SetFileAttributesA(Win("tree/sub/busy.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(SetFileAttributesA(Win("tree/sub").c_str(), hiddenFolder));
    ASSERT_TRUE(SetFileAttributesA(Win("tree").c_str(), folder));
    // Wine keeps no read-only mark on folders: compare with what the system holds.
    const DWORD subBefore = AttributesOf("tree/sub");
    const DWORD topBefore = AttributesOf("tree");
    ASSERT_EQ(subBefore & FILE_ATTRIBUTE_HIDDEN, static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN));

    // A file held open without delete sharing cannot go, nor the folders above it.
    HANDLE busy = CreateFileA(Win("tree/sub/busy.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(busy, INVALID_HANDLE_VALUE);
    DeleteFolderTree(Win("tree"));
    CloseHandle(busy);
    EXPECT_FALSE(fs::exists(Win("tree/sub/gone.txt")));
    EXPECT_EQ(AttributesOf("tree/sub/busy.txt") & FILE_ATTRIBUTE_READONLY,
              static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(AttributesOf("tree/sub"), subBefore);
    EXPECT_EQ(AttributesOf("tree"), topBefore);

    // Once free, everything goes, the read-only top folder included.
    DeleteFolderTree(Win("tree\\"));
    EXPECT_FALSE(fs::exists(Win("tree")));
}

} // namespace
} // namespace mailstow
