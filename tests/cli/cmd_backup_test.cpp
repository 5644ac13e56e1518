/*
 * Exercises backup and its counterparts list and restore by running the real tool, either with
 * captured output or on a pseudo-terminal. Each test first calls Demo() to fill the registry and
 * the mail folders, then makes one or more archives under Dir() and examines them with list,
 * restore or unzip. Besides the round trip, the cases cover which identities and passwords are
 * accepted, how control characters in stored texts are printed, and how progress is drawn.
 * Refusals are expected to give status 1, malformed command lines status 2.
 */
#include "cli/CliFixture.h"
#include "environment/DemoProfile.h"
#include "registry/RegistryPrimitives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace mailstow::test {
namespace {

namespace fs = std::filesystem;

// Runs the real mailstow-cli against the test's own registry store.
class CliBackup : public CliFixture {
  protected:
    // Must be called before any backup, as the tool's run creates the identities and store files.
    // The build that follows runs in the test process with the same folder and registry, so its
    // names and paths match what the tool wrote.
    DemoProfile Demo() {
        Result r = Cli("demo-profile " + Quote(Dir() + "demo"));
        EXPECT_EQ(r.status, 0) << r.err;
        // The same data again, to learn the names.
        return BuildDemoProfile(Dir() + "demo", reg::PlatformRegistry());
    }
};

TEST_F(CliBackup, DemoProfileBackedUpAndListed) {
    const DemoProfile demo = Demo();
    const std::string archive = Dir() + "demo.msw";
    const std::string pwFile = WriteFile("pw.txt", "Open Sesame\n");
    Result r = Cli("backup " + Quote(archive) + " --password-file " + Quote(pwFile) +
                   " --comment 'Demo backup'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, archive + "\n");
    // The identity without Outlook Express data is named as left out.
    for (const auto& id : demo.identities)
        EXPECT_EQ(r.err.find(id.displayName) != std::string::npos, !id.hasMail)
            << id.displayName << "\n"
            << r.err;

    std::string out;
    // An outside program checks every member against its checksum, which a test using list alone
    // would not do.
    EXPECT_EQ(RunCommand("unzip -t -P 'Open Sesame' " + Quote(archive) + " 2>&1", &out), 0) << out;

    r = Cli("list " + Quote(archive) + " --password-file " + Quote(pwFile));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Comment:\n  Demo backup\n"), std::string::npos) << r.out;
    for (const auto& id : demo.identities) {
        // An identity without mail was left out of the backup, so looking for its line would fail.
        if (!id.hasMail)
            continue;
        EXPECT_NE(r.out.find("  " + id.displayName + "\t" + id.keyName +
                             "\tmessages, accounts, address-book, rules, blocked-senders, "
                             "signatures\n"),
                  std::string::npos)
            << r.out;
        // Each store file must be listed with its size on disk, a tab, and a member name made of
        // the identity's key name and the file name.
        for (const auto& f : id.storeFiles)
            EXPECT_NE(r.out.find(std::to_string(fs::file_size(id.storeFolder + f)) + "\t" +
                                 id.keyName + "/" + f + "\n"),
                      std::string::npos)
                << f << "\n"
                << r.out;
    }
    EXPECT_NE(r.out.find("\tIdList.lst\n"), std::string::npos);

    // Without the password and without a terminal, list stops with a clear message.
    r = Cli("list " + Quote(archive));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--password-file"), std::string::npos) << r.err;
}

TEST_F(CliBackup, ChosenIdentitiesAreValidatedAsOnTheSelectionPage) {
    const DemoProfile demo = Demo();
    std::string withMail, without;
    // Both kinds of identity are needed below. The two assertions after the loop stop the test if
    // the demo profile lacks one, since an empty name would make the commands meaningless.
    for (const auto& id : demo.identities)
        (id.hasMail ? withMail : without) = id.displayName;
    ASSERT_FALSE(withMail.empty());
    ASSERT_FALSE(without.empty());
    const std::string archive = Dir() + "x.msw";

    Result r = Cli("backup " + Quote(archive) + " --identity " + Quote(without));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Cannot find any data for the identity " + without +
                         ".  \nOpen Outlook Express and switch to this identity, then try it "
                         "again!"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(archive));

    // Six zeros are valid syntax that selects nothing, so the refusal has status 1 and its own
    // message rather than the usage status 2.
    r = Cli("backup " + Quote(archive) + " --identity " + Quote(withMail + ":0,0,0,0,0,0"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Nothing to backup, Please select at least one item to backup"),
              std::string::npos)
        << r.err;

    EXPECT_EQ(Cli("backup " + Quote(archive) + " --identity 'Nobody at all'").status, 1);
    EXPECT_EQ(Cli("backup " + Quote(archive) + " --identity " + Quote(withMail + ":1,2")).status,
              2);
    EXPECT_EQ(Cli("backup").status, 2);

    // Flags follow the order messages, accounts, address-book, rules, blocked-senders, signatures,
    // so 0,0,0,1,0,0 keeps the rules alone.
    r = Cli("backup " + Quote(archive) + " --identity " + Quote(withMail + ":0,0,0,1,0,0"));
    ASSERT_EQ(r.status, 0) << r.err;
    r = Cli("list " + Quote(archive));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\trules\n"), std::string::npos) << r.out;
    // IdList.lst counts as a member too: 1 for it and 1 for the rules give 2.
    EXPECT_NE(r.out.find("Members: 2\n"), std::string::npos) << r.out;
}

TEST_F(CliBackup, TargetsReplacedOrRefused) {
    Demo();
    // An existing file is replaced without a question.
    const std::string archive = WriteFile("old.msw", "previous contents");
    Result r = Cli("backup " + Quote(archive));
    ASSERT_EQ(r.status, 0) << r.err;
    // The old text was no archive, so a successful list proves that the file was replaced and not
    // appended to or kept.
    EXPECT_EQ(Cli("list " + Quote(archive)).status, 0);

    // A plain file where a folder should be: the writer's warning, status 1, and
    // no working folder left behind.
    WriteFile("plain", "x");
    r = Cli("backup " + Quote(Dir() + "plain/b.msw"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Compress Files Fail, please make sure your target disk has enough disk "
                         "space? "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Backup Fail"), std::string::npos);
    // Checked after a failed run on purpose: cleaning up must not depend on the archive having
    // been written.
    EXPECT_TRUE(fs::is_empty(TempPath())) << TempPath();

    // A password of blanks only: no encryption, so list needs none.
    const std::string blanks = WriteFile("blank.txt", "   \n");
    r = Cli("backup " + Quote(Dir() + "open.msw") + " --password-file " + Quote(blanks));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Cli("list " + Quote(Dir() + "open.msw")).status, 0);

    // A file that is not a backup.
    EXPECT_EQ(Cli("list " + Quote(Dir() + "plain")).status, 1);
    EXPECT_EQ(Cli("list " + Quote(Dir() + "none.msw")).status, 1);
}

TEST_F(CliBackup, PasswordsAreHeldToTheBackupFilePageRules) {
    Demo();
    // Lengths count Windows-1252 bytes: "Grüße" is five of them in seven UTF-8 bytes.
    struct Case {
        // UTF-8 text, as a person would save it in a password file; the tool converts it before
        // measuring.
        std::string password;
        std::string message; // "" = taken
    } cases[] = {
        {"ab", "The password must be at least 5 characters! \n"},
        {"abcd", "The password must be at least 5 characters! \n"},
        {"abcdefghijklmnopqrstuvwxyz", "at most 12 characters"},
        {"abcdefghijklm", "at most 12 characters"},
        {"\u043f\u0430\u0440\u043e\u043b\u044c", "Windows-1252"},
        {"abc\u65e5de", "Windows-1252"},
        {"abcde", ""},
        {"Gr\u00fc\u00dfe", ""},
        {"Gr\u00fc\u00dfe-123456", ""},
    };
    // Numbers the archives from 1, and refused passwords use up a number too. The first accepted
    // one, "abcde", is the seventh case and so makes p7.msw, which the end of this test relies on.
    // Inserting a case before it shifts that name.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        const std::string archive = Dir() + "p" + std::to_string(++n) + ".msw";
        // The same file is rewritten in each round, so it must be used before the next case
        // begins.
        const std::string pwFile = WriteFile("pw.txt", c.password + "\n");
        Result r = Cli("backup " + Quote(archive) + " --password-file " + Quote(pwFile));
        if (!c.message.empty()) {
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            // The password is judged before anything is written to the target.
            EXPECT_FALSE(fs::exists(archive));
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        // Opening with the same file shows that both commands convert the password alike.
        // "Grüße-123456" is the upper limit: 5 + 7 = 12 bytes in Windows-1252, though 14 in UTF-8.
        EXPECT_EQ(Cli("list " + Quote(archive) + " --password-file " + Quote(pwFile)).status, 0);
        EXPECT_NE(Cli("list " + Quote(archive)).status, 0) << "not encrypted";
    }

    // A password that cannot be held is refused where a backup is opened, too.
    const std::string pwFile = WriteFile("pw.txt", "\u043f\u0430\u0440\u043e\u043b\u044c\n");
    // The archive exists and has a password, so the message about Windows-1252 can come from the
    // conversion alone and not from a missing file.
    Result r = Cli("list " + Quote(Dir() + "p7.msw") + " --password-file " + Quote(pwFile));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Windows-1252"), std::string::npos) << r.err;
}

TEST_F(CliBackup, PasswordFromATerminalIsNotEchoed) {
    Demo();
    // The tool runs on a pseudo-terminal; what it shows there is all that comes back.
    const std::string archive = Dir() + "tty.msw";
    // The dash makes the tool ask for the password instead of reading a file, and the second
    // argument is what gets typed at the prompt.
    const Result r = OnTerminal("backup " + Quote(archive) + " --password-file -", "Se-cr3t-pw");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Password: "), std::string::npos) << r.out;
    // An echoed password would be part of the captured terminal output, because the terminal
    // itself repeats typed characters unless echo is switched off.
    EXPECT_EQ(r.out.find("Se-cr3t-pw"), std::string::npos) << r.out;
    std::string out;
    // Without this check the test would also pass if the tool ignored the typed text and wrote an
    // unencrypted or differently encrypted archive.
    EXPECT_EQ(RunCommand("unzip -t -P Se-cr3t-pw " + Quote(archive) + " 2>&1", &out), 0) << out;
}

TEST_F(CliBackup, ControlCharactersAreShownAsEscapes) {
    const DemoProfile demo = Demo();
    // Ends up as the key name of the last identity with mail; an identity without mail would not
    // appear in the archive, and its changed name could not be checked.
    std::string keyName;
    for (const auto& id : demo.identities)
        if (id.hasMail)
            keyName = id.keyName;
    ASSERT_FALSE(keyName.empty());
    // A display name and a comment that would set the terminal's title and clipboard.
    ASSERT_EQ(Cli("reg add " + Quote("HKCU\\Identities\\" + keyName) +
                  " /v Username /d \"$(printf 'Evil\\033]0;title\\007')\" /f")
                  .status,
              0);
    const std::string archive = Dir() + "esc.msw";
    // The shell runs printf, so real escape, bell, carriage return and tab bytes reach the tool,
    // not backslash sequences. They are octal here: \033 is the byte 0x1b and \007 the byte 0x07.
    Result r = Cli("backup " + Quote(archive) +
                   " --comment \"$(printf 'copy\\033]52;c;aGVsbG8=\\007\\r\\nsecond\\tline')\"");
    ASSERT_EQ(r.status, 0) << r.err;

    r = Cli("list " + Quote(archive));
    ASSERT_EQ(r.status, 0) << r.err;
    // A single raw byte of these in the output would be acted on by a terminal, so their absence
    // is tested apart from the expected text.
    for (char c : {'\x1b', '\x07', '\r'})
        EXPECT_EQ(r.out.find(c), std::string::npos) << int(c) << "\n" << r.out;
    // The escape and bell bytes become visible text such as \x1b, the CR LF pair becomes a plain
    // line break and the tab stays. Both lines of the comment are indented by two spaces.
    EXPECT_NE(r.out.find("Comment:\n  copy\\x1b]52;c;aGVsbG8=\\x07\n  second\tline\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  Evil\\x1b]0;title\\x07\t" + keyName + "\t"), std::string::npos)
        << r.out;

    // The restore shows the same texts in the same way.
    r = Cli("restore " + Quote(archive));
    for (char c : {'\x1b', '\x07'}) {
        EXPECT_EQ(r.out.find(c), std::string::npos) << int(c) << "\n" << r.out;
        EXPECT_EQ(r.err.find(c), std::string::npos) << int(c) << "\n" << r.err;
    }
    // Unlike list, restore puts the comment after its label and does not indent the second line.
    EXPECT_NE(r.out.find("Comment: copy\\x1b]52;c;aGVsbG8=\\x07\nsecond\tline\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Evil\\x1b]0;title\\x07 (" + keyName + ")"), std::string::npos) << r.out;
}

TEST_F(CliBackup, ProgressIsDrawnOnATerminal) {
    Demo();
    const std::string archive = Dir() + "bar.msw";
    // No password is given, so that unzip can test the archive at the end without one.
    const Result r = OnTerminal("backup " + Quote(archive));
    ASSERT_EQ(r.status, 0) << r.out;
    // The three stages share one line, ended before the archive is named.
    const std::vector<std::string> lines = TerminalLines(r.out);
    // The path must form a line of its own. Were the progress line not ended first, the path would
    // be glued to it and not be found.
    const auto named = std::find(lines.begin(), lines.end(), archive);
    ASSERT_NE(named, lines.end()) << r.out;
    // Guards the step back to the preceding line, which would leave the vector if the path came
    // first.
    ASSERT_NE(named, lines.begin()) << r.out;
    const std::vector<Drawing> drawings = Drawings(*(named - 1));
    ASSERT_FALSE(drawings.empty()) << r.out;
    std::vector<std::string> captions;
    // Multiplied by 300, the two ranges become [10k, 10k+10) and [3p, 3p+3), and they must
    // overlap. With 10 cells and 34% the test is 102 < 105 and passes; with 10 cells and 37% it is
    // 111 < 110 and fails.
    for (const Drawing& d : drawings) {
        if (captions.empty() || captions.back() != d.caption)
            captions.push_back(d.caption);
        // Bar and percentage both round down from one share: a bar of k cells out of 30
        // and p percent leave a share in [k/30, (k+1)/30) and in [p/100, (p+1)/100).
        EXPECT_LT(std::max(10 * d.filled, 3 * d.percent),
                  std::min(10 * d.filled + 10, 3 * d.percent + 3))
            << d.caption << " " << d.filled << " cells, " << d.percent << "%";
    }
    // Repeated captions were merged only when adjacent, so a stage that came back after another
    // one would show up here as an extra entry.
    EXPECT_EQ(captions, (std::vector<std::string>{"Gathering Registry data...",
                                                  "Backing up Outlook Express Data Files...",
                                                  "Archiving Backup File..."}));
    // The last drawing must be full, or the line would be left looking unfinished.
    EXPECT_EQ(drawings.back().filled, 30);
    EXPECT_EQ(drawings.back().percent, 100);
    std::string out;
    EXPECT_EQ(RunCommand("unzip -t " + Quote(archive) + " 2>&1", &out), 0) << out;
}

} // namespace
} // namespace mailstow::test
