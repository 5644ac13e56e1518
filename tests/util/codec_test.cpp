#include "util/codec.h"
#include "util/oledate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

namespace mailstow {
namespace {

TEST(Codec, Windows1252RoundTrip) {
    struct Case {
        const char* utf8;
        const char* ansi;
    } cases[] = {
        {"plain ASCII", "plain ASCII"},
        {"Caf\u00e9 \u00fcber \u00c5", "Caf\xe9 \xfc"
                                       "ber \xc5"},
        {"\u20ac 5 \u2013 \u201cquoted\u201d \u2122", "\x80 5 \x96 \x93quoted\x94 \x99"},
        {"\u0160\u017d\u0178\u0153", "\x8a\x8e\x9f\x9c"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(codec::ToAnsi(c.utf8), c.ansi);
        EXPECT_EQ(codec::FromAnsi(c.ansi), c.utf8);
    }
    // Every byte comes back as itself.
    std::string all;
    for (int b = 1; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    EXPECT_EQ(codec::ToAnsi(codec::FromAnsi(all)), all);
}

TEST(Codec, WhatEncodesWithoutLoss) {
    struct Case {
        const char* utf8;
        bool fits;
    } cases[] = {
        {"", true},
        {"Open Sesame?", true},
        {"Gr\u00fc\u00dfe \u20ac\u2122 \u00ff", true},
        {"\u0081\u008d", true}, // the bytes the code page leaves undefined
        {"\u043f\u0430\u0440\u043e\u043b\u044c", false},
        {"caf\u00e9 \u65e5", false},
        {"smile \U0001F600", false},
        {"\xe9t\xe9", false}, // Windows-1252 bytes, not UTF-8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(codec::EncodesWithoutLoss(c.utf8), c.fits);
    }
}

TEST(Codec, CharactersOutsideBecomeQuestionMarks) {
    EXPECT_EQ(codec::ToAnsi("\u65e5\u672c"), "??");
    EXPECT_EQ(codec::ToAnsi("a\u0416b"), "a?b");
    // One per UTF-16 unit, as Windows answers.
    EXPECT_EQ(codec::ToAnsi("smile \U0001F600!"), "smile ?"
                                                  "?!");
}

TEST(Codec, DecodeUtf8) {
    struct Case {
        const char* label;
        std::string utf8;
        std::u32string chars;
    } cases[] = {
        {"empty", "", U""},
        {"one of each length", "a\u00e9\u20ac\U0001F600", U"a\u00e9\u20ac\U0001F600"},
        {"lowest of each length", std::string("\x00\xc2\x80\xe0\xa0\x80\xf0\x90\x80\x80", 10),
         std::u32string(U"\0\u0080\u0800\U00010000", 4)},
        {"highest", "\xf4\x8f\xbf\xbf", U"\U0010FFFF"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80!", U"\uFFFD\uFFFD\uFFFD\uFFFD!"},
        {"overlong", "\xc0\xaf", U"\uFFFD\uFFFD"},
        {"Windows-1252 bytes", "\xe9t\xe9", U"\uFFFDt\uFFFD"},
        {"stray continuation", "a\x80z", U"a\uFFFDz"},
        {"cut short at the end", "ab\xe2\x82", U"ab\uFFFD\uFFFD"},
        {"cut short by ASCII", "\xe2\x82x", U"\uFFFD\uFFFDx"},
        {"no lead byte beyond F7", "\xf8\x88\x80\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(codec::DecodeUtf8(c.utf8), c.chars);
    }
    // What FromAnsi makes of every byte decodes to one character a byte.
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    std::u32string chars = codec::DecodeUtf8(codec::FromAnsi(all));
    ASSERT_EQ(chars.size(), 256u);
    EXPECT_EQ(chars[0x41], U'A');
    EXPECT_EQ(chars[0xe9], U'\u00e9');
    EXPECT_EQ(chars[0x80], U'\u20ac');
}

TEST(OleDate, KnownDatesAndRoundTrip) {
    std::tm tm{};
    tm.tm_year = 2004 - 1900;
    tm.tm_mon = 8;
    tm.tm_mday = 12;
    tm.tm_hour = 18;
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    double d = oledate::FromTime(t);
    EXPECT_DOUBLE_EQ(d, 38242.75); // 12 September 2004, 18:00 local time
    EXPECT_EQ(oledate::Day(d), 38242);
    EXPECT_EQ(oledate::ToTime(d), t);

#ifndef _WIN32
    // Windows' C library has no time before 1970.
    tm = {};
    tm.tm_year = 1899 - 1900;
    tm.tm_mon = 11;
    tm.tm_mday = 30;
    tm.tm_isdst = -1;
    EXPECT_DOUBLE_EQ(oledate::FromTime(std::mktime(&tm)), 0.0);
#endif

    for (std::time_t s : {std::time_t(0), std::time_t(86399), std::time_t(1700000000)})
        EXPECT_EQ(oledate::ToTime(oledate::FromTime(s)), s);
    EXPECT_EQ(oledate::Day(-0.25), -1);
}

TEST(Codec, FoldsCaseAsWindowsComparesNames) {
    EXPECT_EQ(codec::FoldCase(u"Outlook Express"), codec::FoldCase(u"OUTLOOK express"));
    EXPECT_EQ(codec::FoldCase(u"\u00e9t\u00e9 \u0436 \u00ff"),
              codec::FoldCase(u"\u00c9T\u00c9 \u0416 \u0178"));
    EXPECT_NE(codec::FoldCase(u"\u00f7"), codec::FoldCase(u"\u00d7"));
    // Wine orders "_autodetect" before "GB_2312-80": it compares in lower case.
    EXPECT_LT(codec::FoldCase(u"_autodetect"), codec::FoldCase(u"GB_2312-80"));
    EXPECT_EQ(codec::Utf16ToUtf8(codec::Utf8ToUtf16("a\xc3\xa9\xf0\x9f\x8c\x8e")),
              "a\xc3\xa9\xf0\x9f\x8c\x8e");
}

} // namespace
} // namespace mailstow
