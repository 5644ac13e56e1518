#include "archive/writer/zip_walk.h"

#include <gtest/gtest.h>

#include <string>

namespace mailstow::zipengine {
namespace {

TEST(ZipWalk, WildcardsMatchAsWindowsListsNames) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*.*", "IdList.lst", true},
        {"*.*", "no-dot", true}, // Windows' "*.*" takes names without a dot too
        {"*", "", true},
        {"*.dbx", "Inbox.DBX", true},
        {"*.dbx", "Inbox.dbx.bak", false},
        {"In?ox.dbx", "Inbox.dbx", true},
        {"In?ox.dbx", "Inox.dbx", false},
        {"*box*", "Inbox.dbx", true},
        {"a**b", "ab", true},
        {"*.txt", "txt", false},
        {"abc", "ABC", true},
        {"abc", "abcd", false},
        {"", "", true},
        {"", "a", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
}

} // namespace
} // namespace mailstow::zipengine
