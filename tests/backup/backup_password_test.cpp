#include "backup/backup_password.h"

#include <gtest/gtest.h>

#include <string>

namespace mailstow::backup {
namespace {

// The page and the command line refuse with these texts; each case breaks the
// first rule it names and keeps the ones before it.
TEST(BackupPassword, RulesRefuseInThePagesOrderWithThePagesTexts) {
    const std::string shortText = "The password must be at least 5 characters! ";
    const std::string longText = "The password must be at most 12 characters: a longer one "
                                 "cannot be typed when the backup is opened.";
    struct Case {
        std::string password, confirmation;
        bool keptInScript;
        std::string refusal;
    };
    const Case cases[] = {
        {"", "", true, "Please input your protection password."},
        {"", "other", true, "Please input your protection password."},
        {"Secret", "secret", true, "The new and confirm passwords do not match. Try again"},
        {"abcd", "abcd", true, shortText},
        // Counted as the box counts: one for each character, not each byte.
        {"\u00e9\u00e9\u00e9\u00e9", "\u00e9\u00e9\u00e9\u00e9", true, shortText},
        {"     ", "     ", true, ""},
        {"abcde", "abcde", true, ""},
        {"\u20ac\u00e9\u00e8\u00e0\u00fc", "\u20ac\u00e9\u00e8\u00e0\u00fc", true, ""},
        {"abcdefghijkl", "abcdefghijkl", true, ""},
        {"abcdefghijklm", "abcdefghijklm", false, longText},
        // Length first, as the box counts it: a character beyond U+FFFF is two.
        {"ab\U0001F600", "ab\U0001F600", true, shortText},
        {"abc\U0001F600", "abc\U0001F600", true,
         "The password cannot hold the character \"\U0001F600\". Use only letters, digits and "
         "signs of Western European languages (the Windows-1252 characters)."},
        {"abcd\u0416", "abcd\u0416", false,
         "The password cannot hold the character \"\u0416\". Use only letters, digits and "
         "signs of Western European languages (the Windows-1252 characters)."},
        {"abcd\u00ff", "abcd\u00ff", true,
         "The password cannot hold the character \"\u00ff\": an auto-backup script could not "
         "keep it."},
        {"abcd\u00ff", "abcd\u00ff", false, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BackupPasswordRefusal(c.password, c.confirmation, c.keptInScript), c.refusal)
            << "'" << c.password << "' / '" << c.confirmation << "'";
}

TEST(BackupPassword, ProtectionIsTheGivenTextWithoutBlanksAround) {
    EXPECT_EQ(ProtectionPassword("  pass word  "), "pass word");
    EXPECT_EQ(ProtectionPassword("   "), "");
    EXPECT_EQ(ProtectionPassword(""), "");
}

} // namespace
} // namespace mailstow::backup
