/*
 * Drives the backup and list commands against a demo profile and checks exit status, standard
 * output and standard error. Each test starts with Demo(), because backup needs identities in the
 * registry and mail files on disk. Backup then writes an archive under Dir(), and a later list run
 * reads it back. The tests expect status 0 for a finished job, 1 for a refused or failed one and 2
 * for a malformed command line.
 */
#include "cli/cli_test.h"
#include "environment/DemoProfile.h"
#include "registry/RegistryPrimitives.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace mailstow::test {
namespace {

namespace fs = std::filesystem;

// Runs the real mailstow-cli against the test's own registry store.
class CliBackup : public CliTest {
  protected:
    // The tool has to run before the names are any use: its registry entries and files are what
    // backup works on. A failed run is recorded without ending the test, because gtest's ASSERT
    // macros need a function that returns void.
    DemoProfile Demo() {
        Result r = Cli("demo-profile " + Quote(Dir() + "demo"));
        EXPECT_EQ(r.status, 0) << r.err;
        // The same data again, to learn the names.
        return BuildDemoProfile(Dir() + "demo", &reg::PlatformRegistry());
    }
};

TEST_F(CliBackup, DemoProfileBackedUpAndListed) {
    const DemoProfile demo = Demo();
    const std::string archive = Dir() + "demo.msw";
    const std::string pwFile = WriteFile("pw.txt", "Open Sesame\n");
    Result r = Cli("backup " + Quote(archive) + " --password-file " + Quote(pwFile) +
                   " --comment 'Demo backup'");
    ASSERT_EQ(r.status, 0) << r.err;
    // Standard output carries the archive's path and nothing else, so a script can capture it;
    // notes about identities go to standard error.
    EXPECT_EQ(r.out, archive + "\n");
    // The identity without Outlook Express data is named as left out.
    for (const auto& id : demo.identities)
        EXPECT_EQ(r.err.find(id.displayName) != std::string::npos, !id.hasMail)
            << id.displayName << "\n"
            << r.err;

    std::string out;
    // Testing with unzip checks the encryption independently of the tool, and shows that the line
    // end in pw.txt is not part of the password.
    EXPECT_EQ(RunCommand("unzip -t -P 'Open Sesame' " + Quote(archive) + " 2>&1", &out), 0) << out;

    r = Cli("list " + Quote(archive) + " --password-file " + Quote(pwFile));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Comment:\n  Demo backup\n"), std::string::npos) << r.out;
    for (const auto& id : demo.identities) {
        if (!id.hasMail)
            continue;
        // The six contents appear in the same order as the six flags that --identity accepts after
        // the colon.
        EXPECT_NE(r.out.find("  " + id.displayName + "\t" + id.keyName +
                             "\tmessages, accounts, address-book, rules, blocked-senders, "
                             "signatures\n"),
                  std::string::npos)
            << r.out;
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
    // Refusing with status 1 keeps an unattended run from waiting for a password nobody can type.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--password-file"), std::string::npos) << r.err;
}

TEST_F(CliBackup, ChosenIdentitiesAreValidatedAsOnTheSelectionPage) {
    const DemoProfile demo = Demo();
    std::string withMail, without;
    // The conditional picks which string is assigned, so the last identity of each kind wins.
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
    // The refusal must come before the target is created, or an unusable archive would stay
    // behind.
    EXPECT_FALSE(fs::exists(archive));

    r = Cli("backup " + Quote(archive) + " --identity " + Quote(withMail + ":0,0,0,0,0,0"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Nothing to backup, Please select at least one item to backup"),
              std::string::npos)
        << r.err;

    EXPECT_EQ(Cli("backup " + Quote(archive) + " --identity 'Nobody at all'").status, 1);
    // Two flags instead of six are a syntax error, hence status 2; an unknown name is well formed
    // and gives 1.
    EXPECT_EQ(Cli("backup " + Quote(archive) + " --identity " + Quote(withMail + ":1,2")).status,
              2);
    EXPECT_EQ(Cli("backup").status, 2);

    // The fourth flag stands for the rules. Of the two members expected below, one is IdList.lst,
    // which leaves one for the rules.
    r = Cli("backup " + Quote(archive) + " --identity " + Quote(withMail + ":0,0,0,1,0,0"));
    ASSERT_EQ(r.status, 0) << r.err;
    r = Cli("list " + Quote(archive));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\trules\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Members: 2\n"), std::string::npos) << r.out;
}

TEST_F(CliBackup, TargetsReplacedOrRefused) {
    Demo();
    // An existing file is replaced without a question.
    const std::string archive = WriteFile("old.msw", "previous contents");
    Result r = Cli("backup " + Quote(archive));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Cli("list " + Quote(archive)).status, 0);

    // A plain file where a folder should be: the writer's warning, status 1, and
    // no working folder left behind.
    WriteFile("plain", "x");
    // "plain" is a file, so no folder of that name can hold b.msw and writing must fail.
    r = Cli("backup " + Quote(Dir() + "plain/b.msw"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Compress Files Fail, please make sure your target disk has enough disk "
                         "space? "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Backup Fail"), std::string::npos);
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

} // namespace
} // namespace mailstow::test
