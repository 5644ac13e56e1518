#include "util/text.h"

#include <gtest/gtest.h>

#include <string>

namespace mailstow {
namespace {

TEST(Text, UpperTouchesOnlyAsciiLetters) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"msimn.exe", "MSIMN.EXE"},
        {"/s C:\\Mail/i 7", "/S C:\\MAIL/I 7"},
        // UTF-8 and Windows-1252 bytes are left as they are, whatever the locale.
        {"b\xc3\xa4r", "B\xc3\xa4R"},
        {"\xe4\xf6\xfc", "\xe4\xf6\xfc"},
        {std::string("a\0b", 3), std::string("A\0B", 3)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Upper(c.in), c.out) << c.in;
    EXPECT_EQ(Upper('z'), 'Z');
    EXPECT_EQ(Upper('{'), '{');
}

TEST(Text, TrimTakesOnlyBlanksFromTheEnds) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"   ", ""},
        {"  Main Identity  ", "Main Identity"},
        {"a  b", "a  b"},
        // Tabs and line ends are text, as Basic's Trim has it.
        {"\tpw\t", "\tpw\t"},
        {" pw\n", "pw\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Trim(c.in), c.out) << "[" << c.in << "]";
}

} // namespace
} // namespace mailstow
