#include "autobackup/ScriptCFG.h"
#include "cli/CliFixture.h"
#include "support/ScriptedPrompter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

namespace mailstow {
namespace {

namespace fs = std::filesystem;

class ScriptCommandTest : public test::CliFixture {
  protected:
    std::string Script() const { return Dir() + "daily.oes"; }
    std::string Q(const std::string& s) const { return test::Quote(s); }

    test::ScriptedPrompter prompter;
};

TEST_F(ScriptCommandTest, CreateThenShow) {
    WriteFile("pw.txt", "Secret-Pw\n");
    Result r = Cli("script create " + Q(Script()) + " --backup-file " + Q(Dir() + "OE.msw") +
                   " --identity " + Q("Main Identity:1,1,1,1,1,1") + " --identity " +
                   Q("Work: Mail:1,0,0,1,0,0") + " --comment " + Q("nightly run") +
                   " --password-file " + Q(Dir() + "pw.txt"));
    ASSERT_EQ(r.status, 0) << r.err;

    ScriptCFG s(prompter);
    ASSERT_TRUE(s.ReadScriptFile(Script()));
    EXPECT_EQ(s.BackupFile(), Dir() + "OE.msw");
    EXPECT_EQ(s.Comments(), "nightly run");
    EXPECT_EQ(s.Password(), "Secret-Pw");
    EXPECT_EQ(s.Identities(), (std::vector<std::string>{"Main Identity", "Work: Mail"}));
    EXPECT_EQ(s.IDdetails(), (std::vector<std::string>{"1,1,1,1,1,1", "1,0,0,1,0,0"}));
    struct stat st {};
    ASSERT_EQ(stat(Script().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    r = Cli("script show " + Q(Script()));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Backup file: " + Dir() + "OE.msw\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Comment:     nightly run\n"), std::string::npos) << r.out;
    size_t lastRun = r.out.find("Last run:    ");
    ASSERT_NE(lastRun, std::string::npos) << r.out;
    EXPECT_NE(r.out.substr(lastRun + 13, 7), "unknown") << r.out;
    EXPECT_NE(r.out.find("Password:    set\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Identity:    Main Identity\n  Items:     messages, accounts, "
                         "address-book, rules, blocked-senders, signatures (1,1,1,1,1,1)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Identity:    Work: Mail\n  Items:     messages, rules (1,0,0,1,0,0)\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Secret"), std::string::npos);
    EXPECT_EQ(r.err.find("Secret"), std::string::npos);
}

TEST_F(ScriptCommandTest, PasswordFromStandardInputAndRelativeBackupFile) {
    Result r = Cli("script create daily.oes --backup-file backups/OE.msw --identity " +
                       Q("A:0,0,0,0,0,1") + " --password-file -",
                   "abcdefghij");
    ASSERT_EQ(r.status, 0) << r.err;
    ScriptCFG s(prompter);
    ASSERT_TRUE(s.ReadScriptFile(Script()));
    EXPECT_EQ(s.Password(), "abcdefghij");
    EXPECT_EQ(fs::path(s.BackupFile()), fs::path(Dir()) / "backups/OE.msw");
}

TEST_F(ScriptCommandTest, APasswordHoldingYDiaeresisIsRefusedNotCut) {
    // A byte 255 would end the script's password field: a run would use another
    // password than the one given.
    Result r = Cli("script create daily.oes --backup-file backups/OE.msw --identity " +
                       Q("A:0,0,0,0,0,1") + " --password-file -",
                   "abcde\u00ffghij");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot keep a password"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(Script()));
}

TEST_F(ScriptCommandTest, PasswordsTheBackupFilePageWouldRefuseAreRefused) {
    // The silent run hands the password to that page.
    struct Case {
        std::string password, message;
    } cases[] = {
        {"abcd", "The password must be at least 5 characters! \n"},
        {"abcdefghijklm", "at most 12 characters"},
        {"\u043f\u0430\u0440\u043e\u043b\u044c", "Windows-1252"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        Result r = Cli("script create " + Q(Script()) + " --backup-file x.msw --identity " +
                           Q("A:1,1,1,1,1,1") + " --password-file -",
                       c.password);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(Script()));
    }
}

TEST_F(ScriptCommandTest, ControlCharactersAreShownAsEscapes) {
    ScriptCFG s(prompter);
    s.SetBackupFile("C:\\Backup\\\x1b[2JOE.msw");
    s.SetComments("copy\x1b]52;c;aGVsbG8=\x07\r\nnext\tline");
    s.SetIdentities({"Evil\x1b[31m"});
    s.SetIDdetails({"1,1,1,1,1,1"});
    ASSERT_TRUE(s.WriteScriptFile(Script()));
    Result r = Cli("script show " + Q(Script()));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x07'), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Backup file: C:\\Backup\\\\x1b[2JOE.msw\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Comment:     copy\\x1b]52;c;aGVsbG8=\\x07\n             next\tline\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Identity:    Evil\\x1b[31m\n"), std::string::npos) << r.out;
}

TEST_F(ScriptCommandTest, ShowsAScriptWithoutPasswordOrComment) {
    ScriptCFG s(prompter);
    s.SetBackupFile("C:\\Backup\\OE.msw");
    s.SetComments("two\r\nlines");
    s.SetIdentities({"Nobody"});
    s.SetIDdetails({"0,0,0,0,0,0"});
    ASSERT_TRUE(s.WriteScriptFile(Script()));
    Result r = Cli("script show " + Q(Script()));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Comment:     two\n             lines\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Password:    none\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Items:     nothing (0,0,0,0,0,0)"), std::string::npos) << r.out;
}

TEST_F(ScriptCommandTest, BadUsage) {
    const std::string id = " --identity " + Q("A:1,1,1,1,1,1");
    struct Case {
        std::string arguments, reason;
    } cases[] = {
        {"script create " + Q(Script()) + id, "--backup-file"},
        {"script create " + Q(Script()) + " --backup-file x.msw", "--identity"},
        {"script create " + Q(Script()) + " --backup-file x.msw --identity A", "NAME:FLAGS"},
        {"script create " + Q(Script()) + " --backup-file x.msw --identity A:1,1,1", "NAME:FLAGS"},
        {"script create " + Q(Script()) + " --backup-file x.msw --identity :1,1,1,1,1,1",
         "NAME:FLAGS"},
        {"script create --backup-file x.msw" + id, "no script file"},
        {"script create " + Q(Script()) + " --backup-file x.msw --bogus" + id, "--bogus"},
        {"script create " + Q(Script()) + " --backup-file", "needs a value"},
        {"script show", "one script file"},
        {"script", "create"},
        {"script edit x", "edit"},
    };
    for (const auto& c : cases) {
        Result r = Cli(c.arguments);
        EXPECT_EQ(r.status, 2) << c.arguments;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.arguments << "\n" << r.err;
    }
    EXPECT_FALSE(fs::exists(Script()));
}

TEST_F(ScriptCommandTest, Failures) {
    std::string plain = WriteFile("plain", "x");
    std::string junk = WriteFile("junk.oes", std::string(100, 'j'));
    Result r = Cli("script show " + Q(Dir() + "none.oes"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Cannot find the script file: " + Dir() + "none.oes"), std::string::npos)
        << r.err;

    r = Cli("script show " + Q(junk));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Invalid script file: " + junk), std::string::npos) << r.err;

    r = Cli("script create " + Q(plain + "/s.oes") + " --backup-file x.msw --identity " +
            Q("A:1,1,1,1,1,1"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("WriteScriptFile: "), std::string::npos) << r.err;

    r = Cli("script create " + Q(Script()) + " --backup-file x.msw --identity " +
            Q("A:1,1,1,1,1,1") + " --password-file " + Q(Dir() + "missing.txt"));
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(Script()));
}

} // namespace
} // namespace mailstow
