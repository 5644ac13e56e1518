/*
 * Follows a silent backup run from its command text to a decision and a target file.
 * ParseCommandText turns the text into RunParameters, PrepareRun loads the script they name and
 * decides whether a backup is due, and ChooseTargetFile picks the file to write, taking a new name
 * when the wanted one exists and overwriting is off. SplitCommandText, IsDue and
 * AutoRenameBackupFile are also tested on their own. The current time is passed in as a day
 * number, and the fixtures use a scratch folder and a ScriptedPrompter that records message boxes.
 */
#include "autobackup/silent_run.h"

#include "autobackup/ScriptCFG.h"
#include "support/ScratchTest.h"
#include "support/ScriptedPrompter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <limits>

namespace mailstow {
namespace {

namespace fs = std::filesystem;

struct ParseCase {
    SwitchRule rule;
    std::string text;
    std::string path;
    int interval;
    bool overwrite;
};

// GoogleTest prints a failing parameter through this operator, found because it shares a namespace
// with ParseCase; otherwise the message would show raw bytes.
std::ostream& operator<<(std::ostream& os, const ParseCase& c) {
    return os << (c.rule == SwitchRule::EverySlash ? "every-slash " : "switch-start ") << c.text;
}

class ParseCommandTextTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseCommandTextTest, Parses) {
    const ParseCase& c = GetParam();
    RunParameters p = ParseCommandText(c.text, c.rule);
    EXPECT_EQ(p.scriptPath, c.path);
    EXPECT_EQ(p.interval, c.interval);
    EXPECT_EQ(p.overwrite, c.overwrite);
}

constexpr auto kWin = SwitchRule::EverySlash;
constexpr auto kLinux = SwitchRule::SwitchStart;

// An interval is accepted from 1 to 299; 0, -5, 300, a blank or letters fall back to 7. Reading
// stops at the first character that cannot continue the number, so "1 2X" gives 12. The S needs a
// blank before its path, and the last of two /S switches wins.
INSTANTIATE_TEST_SUITE_P(
    Windows, ParseCommandTextTest,
    ::testing::Values(
        ParseCase{kWin, "/S C:\\X.OES /I 30 /O", "C:\\X.OES", 30, true},
        ParseCase{kWin, "/S C:\\X.OES /I 30", "C:\\X.OES", 30, false},
        ParseCase{kWin, "/S C:\\X.OES /I 0", "C:\\X.OES", 7, false},
        ParseCase{kWin, "/S C:\\X.OES /I -5", "C:\\X.OES", 7, false},
        ParseCase{kWin, "/S C:\\X.OES /I 300", "C:\\X.OES", 7, false},
        ParseCase{kWin, "/S C:\\X.OES /I ", "C:\\X.OES", 7, false},
        ParseCase{kWin, "/S C:\\X.OES /I ABC", "C:\\X.OES", 7, false},
        ParseCase{kWin, "/S C:\\X.OES /I 299", "C:\\X.OES", 299, false},
        ParseCase{kWin, "/S C:\\X.OES /I 1", "C:\\X.OES", 1, false},
        // Rounded half to even; blanks inside the number are skipped.
        ParseCase{kWin, "/I 2.5", "", 2, false}, ParseCase{kWin, "/I 3.5", "", 4, false},
        ParseCase{kWin, "/I 0.4", "", 7, false}, ParseCase{kWin, "/I 1 2X", "", 12, false},
        ParseCase{kWin, "/I 1E1", "", 10, false}, ParseCase{kWin, "/I 1E999", "", 7, false},
        ParseCase{kWin, "/s c:\\x.oes /i 30 /o", "c:\\x.oes", 30, true},
        ParseCase{kWin, "/S C:\\A.OES /S C:\\B.OES", "C:\\B.OES", 7, false},
        ParseCase{kWin, "/S", "", 7, false}, ParseCase{kWin, "/SC:\\X.OES", "", 7, false},
        ParseCase{kWin, "/O /I 5", "", 5, false}, ParseCase{kWin, "", "", 7, false},
        // The split at every "/" breaks a Linux path.
        ParseCase{kWin, "/S /home/me/x.oes /I 3", "", 3, false}));

INSTANTIATE_TEST_SUITE_P(
    Linux, ParseCommandTextTest,
    ::testing::Values(
        ParseCase{kLinux, "/S /home/me/daily.oes /I 30 /O", "/home/me/daily.oes", 30, true},
        ParseCase{kLinux, "/S /home/me/daily.oes /I 30", "/home/me/daily.oes", 30, false},
        ParseCase{kLinux, "/S /home/Me/My Backups/a/b c/Daily.OES /I 12 /O",
                  "/home/Me/My Backups/a/b c/Daily.OES", 12, true},
        ParseCase{kLinux, "/s /home/me/x.oes /i 30 /o", "/home/me/x.oes", 30, true},
        ParseCase{kLinux, "/S /a.oes /S /b.oes", "/b.oes", 7, false},
        ParseCase{kLinux, "/S /x /I 0", "/x", 7, false},
        ParseCase{kLinux, "/S /x /I -5", "/x", 7, false},
        ParseCase{kLinux, "/S /x /I 300", "/x", 7, false},
        ParseCase{kLinux, "/S /x /I", "/x", 7, false},
        ParseCase{kLinux, "/S /x /I 299", "/x", 299, false}, ParseCase{kLinux, "/S", "", 7, false},
        ParseCase{kLinux, "/S/home/x.oes", "", 7, false},
        ParseCase{kLinux, "/S /home/x.oes/O", "/home/x.oes/O", 7, false},
        ParseCase{kLinux, "/O /I 5", "", 5, false},
        ParseCase{kLinux, "/S relative/x.oes /O", "relative/x.oes", 7, true}));

// The piece before the first switch is kept, so text that opens with one gives an empty first
// element. The slash that splits is dropped, but trailing blanks stay.
TEST(SplitCommandText, Rules) {
    using V = std::vector<std::string>;
    EXPECT_EQ(SplitCommandText("/O /I 5", kWin), (V{"", "O ", "I 5"}));
    EXPECT_EQ(SplitCommandText("/S /a/b /O", kWin), (V{"", "S ", "a", "b ", "O"}));
    EXPECT_EQ(SplitCommandText("/S /a/b /O", kLinux), (V{"", "S /a/b ", "O"}));
    EXPECT_EQ(SplitCommandText("x /Iy /I", kLinux), (V{"x /Iy ", "I"}));
}

TEST(IsDue, CountsCalendarDays) {
    const double today = 45000; // midnight
    const double minute = 1.0 / 1440;
    // Calendar days are compared, not elapsed time: 23:59 to 00:01 is two minutes but one day,
    // while 29.8 elapsed days count as 29. A last run in the future holds the backup back until
    // the interval has passed beyond it, at 45003 + 7 = 45010. A date that is not a number makes
    // the backup due.
    struct Case {
        const char* what;
        double last, now;
        int interval;
        bool due;
    } cases[] = {
        {"yesterday 23:59, now 00:01", today - minute, today + minute, 1, true},
        {"yesterday 23:59, interval 2", today - minute, today + minute, 2, false},
        {"earlier today", today + minute, today + 0.9, 1, false},
        {"30 days ago", today - 30 + 0.9, today + 0.1, 30, true},
        {"29 days ago", today - 29 + 0.1, today + 0.9, 30, false},
        {"future, now", today + 3.5, today + 0.5, 7, false},
        {"future, six days after", today + 3.5, today + 9.9, 7, false},
        {"future, seven days after", today + 3.5, today + 10.0, 7, true},
        {"unreadable date", std::numeric_limits<double>::quiet_NaN(), today, 7, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsDue(c.last, c.now, c.interval), c.due) << c.what;
}

class AutoRenameTest : public test::ScratchTest {
  protected:
    void Touch(const std::string& path) {
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    test::ScriptedPrompter prompter;
};

TEST_F(AutoRenameTest, ThePartsExample) {
    // No separator on Linux: the whole text is the file name, its last dot at 22.
    EXPECT_EQ(AutoRenameBackupFile("C:\\Backup\\OE2004-9-15.msw"),
              "C:\\Backup\\OE2004-9-15_0023.msw");
}

TEST_F(AutoRenameTest, NumbersFromTheDotAndSkipsTakenNames) {
    fs::create_directory(Dir() + "plain");
    std::string base = Dir() + "plain/OE2004-9-15.msw";
    std::string stem = base.substr(0, base.size() - 4);
    char first[8], second[8], third[8];
    // The position counts from 1 over the full path, folder included, so the suffixes vary with
    // the scratch folder's name and are computed rather than written out.
    size_t p = base.rfind('.') + 1;
    std::snprintf(first, sizeof first, "%04zu", p + 1);
    std::snprintf(second, sizeof second, "%04zu", p + 2);
    std::snprintf(third, sizeof third, "%04zu", p + 3);

    EXPECT_EQ(AutoRenameBackupFile(base, &prompter), stem + "_" + first + ".msw");
    EXPECT_EQ(prompter.yields, 1);
    Touch(stem + "_" + first + ".msw");
    EXPECT_EQ(AutoRenameBackupFile(base), stem + "_" + second + ".msw");
    fs::create_directory(stem + "_" + second + ".msw");
    EXPECT_EQ(AutoRenameBackupFile(base), stem + "_" + third + ".msw");
}

// The dot in the folder name a.b is ignored. Without one in the file name, numbering starts at
// 0001 and .msw is appended.
TEST_F(AutoRenameTest, WithoutADotInTheFileName) {
    fs::create_directory(Dir() + "a.b");
    EXPECT_EQ(AutoRenameBackupFile(Dir() + "a.b/backup"), Dir() + "a.b/backup_0001.msw");
    Touch(Dir() + "a.b/backup_0001.msw");
    EXPECT_EQ(AutoRenameBackupFile(Dir() + "a.b/backup"), Dir() + "a.b/backup_0002.msw");
    EXPECT_EQ(AutoRenameBackupFile("backup"), "backup_0001.msw");
}

class PrepareRunTest : public test::ScratchTest {
  protected:
    std::string WriteScript(double lastRun, std::vector<std::string> names = {"Main Identity"}) {
        ScriptCFG s(prompter);
        s.SetLastBackupDate(lastRun);
        s.SetBackupFile(Dir() + "OE.msw");
        // Must come before names is moved from below, since it takes its size from it.
        s.SetIDdetails(std::vector<std::string>(names.size(), "1,1,1,1,1,1"));
        s.SetIdentities(std::move(names));
        std::string file = Dir() + "daily.oes";
        EXPECT_TRUE(s.WriteScriptFile(file));
        return file;
    }
    test::ScriptedPrompter prompter;
};

TEST_F(PrepareRunTest, MissingOrInvalidScript) {
    std::string junk = WriteFile("junk.oes", std::string(80, 'j'));
    struct Case {
        std::string path;
        RunDecision decision;
        std::string message;
    } cases[] = {
        {"", RunDecision::ScriptNotFound, "Cannot find the script file: "},
        {Dir() + "none.oes", RunDecision::ScriptNotFound,
         "Cannot find the script file: " + Dir() + "none.oes"},
        {junk, RunDecision::InvalidScript, "Invalid script file: " + junk},
    };
    for (const auto& c : cases) {
        ScriptCFG script(prompter);
        prompter.ExpectBox(Answer::OK);
        EXPECT_EQ(PrepareRun({c.path, 7, false}, script, prompter, 45000), c.decision);
        ASSERT_FALSE(prompter.boxes.empty());
        EXPECT_EQ(prompter.boxes.back().text, c.message);
        EXPECT_EQ(prompter.boxes.back().icon, Icon::Information);
    }
}

TEST_F(PrepareRunTest, DueTestUsesTheCommandLine) {
    std::string file = WriteScript(45000.9);
    ScriptCFG script(prompter);
    // From 45000.9 to 45029.99 is 29 calendar days; to 45030.01 it is 30, though little more than
    // 29 days have elapsed.
    EXPECT_EQ(PrepareRun({file, 30, true}, script, prompter, 45029.99), RunDecision::NotDue);
    // The command line's interval and overwrite flag reach the script object even when the run is
    // not due.
    EXPECT_EQ(script.Interval(), 30);
    EXPECT_TRUE(script.OverwriteFile());
    EXPECT_EQ(PrepareRun({file, 30, false}, script, prompter, 45030.01), RunDecision::Due);
    EXPECT_FALSE(script.OverwriteFile());
    EXPECT_TRUE(prompter.boxes.empty());
}

TEST_F(PrepareRunTest, ScriptWithoutEntriesHasNothingToDo) {
    std::string bytes =
        ScriptCFG::FormatField() + std::string(20, '\0') + "x" + std::string(6, '\0');
    std::string file = WriteFile("empty.oes", bytes);
    ScriptCFG script(prompter);
    // The script is accepted as valid, so having no entries ends in its own decision rather than
    // InvalidScript.
    EXPECT_EQ(PrepareRun({file, 7, false}, script, prompter, 45000), RunDecision::NothingToBackUp);
}

TEST_F(PrepareRunTest, TargetFile) {
    ScriptCFG script(prompter);
    script.SetBackupFile(Dir() + "OE.msw");
    EXPECT_EQ(ChooseTargetFile(script), Dir() + "OE.msw");
    WriteFile("OE.msw", "zip");
    std::string renamed = ChooseTargetFile(script);
    EXPECT_NE(renamed, Dir() + "OE.msw");
    // Only the part up to the underscore is compared, since the number after it varies with the
    // scratch path's length.
    EXPECT_EQ(renamed.substr(0, Dir().size() + 3), Dir() + "OE_");
    EXPECT_EQ(script.BackupFile(), Dir() + "OE.msw");
    script.SetOverwriteFile(true);
    EXPECT_EQ(ChooseTargetFile(script), Dir() + "OE.msw");
}

} // namespace
} // namespace mailstow
