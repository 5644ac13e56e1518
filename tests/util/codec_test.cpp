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

} // namespace
} // namespace mailstow
