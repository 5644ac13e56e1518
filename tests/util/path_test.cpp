#include "util/codec.h"
#include "util/path.h"

#include <gtest/gtest.h>

namespace mailstow {
namespace {

TEST(Path, JoinSplitAndTrailingSeparator) {
    const std::string sep(1, path::kSep);
    EXPECT_EQ(path::Join("/a/b", "c"), "/a/b" + sep + "c");
    EXPECT_EQ(path::Join("/a/b/", "/c"), "/a/b/c");
    EXPECT_EQ(path::Join("", "c"), "c");
    EXPECT_EQ(path::FileName("/a/b/c.txt"), "c.txt");
    EXPECT_EQ(path::FileName("c.txt"), "c.txt");
    EXPECT_EQ(path::Parent("/a/b/c.txt"), "/a/b");
    EXPECT_EQ(path::Parent("c.txt"), "");
    EXPECT_EQ(path::WithTrailingSep("/a"), "/a" + sep);
    EXPECT_EQ(path::WithTrailingSep("/a/"), "/a/");
    EXPECT_EQ(path::WithTrailingSep(""), "");
    EXPECT_TRUE(path::HasDotDot("a/../b"));
    EXPECT_TRUE(path::HasDotDot("..\\b"));
    EXPECT_FALSE(path::HasDotDot("a/..b/c.."));
}

} // namespace
} // namespace mailstow
