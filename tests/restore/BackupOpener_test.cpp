/*
 * Tests how a backup archive is opened for restoring: BackupOpener finds IdList.lst in the
 * archive, extracts it to a working folder and fills a clsRestore plan with one row for each
 * usable record. A record whose display name equals that of an identity in the registry is
 * preselected with that identity as its target. Archives are made on the fly, and a scripted
 * prompter supplies passwords and file choices and records the message boxes. Identities and
 * answers must be in place before the call that uses them. Much of the rest concerns which state
 * survives a failed or cancelled opening.
 */
#include "RestoreFixture.h"
#include "environment/cProcessItem.h"
#include "restore/BackupOpener.h"
#include "restore/clsRestore.h"

#include <gtest/gtest.h>

namespace mailstow::restore {
namespace {

using backup::IdRecord;

// Holds the plan, the catalogue and the opener as members so that a test can look at the plan
// after the opener has filled it.
class OpeningTest : public test::RestoreFixture {
  protected:
    // Message boxes are answered with OK, so an unexpected one does not stall a test but stays in
    // prompter.boxes for inspection. The two identities are the possible targets for mapping by
    // name.
    void SetUp() override {
        RestoreFixture::SetUp();
        prompter.AnswerAllBoxes(Answer::OK);
        AddIdentity("{11111111-0000-0000-0000-000000000001}", "Main Identity");
        AddIdentity("{11111111-0000-0000-0000-000000000002}", "Work");
    }
    // An opener over the identities as they are in the registry now.
    BackupOpener& Opener() {
        // A second call replaces the opener and loses its state, so tests that open several
        // archives keep the returned reference.
        catalogue = std::make_unique<cProcessItem>();
        opener = std::make_unique<BackupOpener>(plan, *catalogue, prompter);
        return *opener;
    }
    // Takes the row first, the reverse of GetItemValue. Rows count from 1.
    std::string Row(long row, int column) { return plan.GetItemValue(column, row); }

    // A record is display name, key name and six flags. "Main Identity" exists in the registry set
    // up above and "Gone" does not, so the pair covers a match and a miss.
    const std::vector<IdRecord> kTwo = {{"Main Identity", "{A}", "1,1,1,1,1,1"},
                                        {"Gone", "{B}", "0,1,0,1,0,0"}};
    clsRestore plan;
    std::unique_ptr<cProcessItem> catalogue;
    // Declared last and therefore destroyed first, before the plan and the catalogue it was built
    // on.
    std::unique_ptr<BackupOpener> opener;
};

// The normal course: a matched record is selected, gets the identity's key as target and keeps its
// flags. An unmatched one stays in the plan, but unselected, without a target and with its flags
// set to zeros.
TEST_F(OpeningTest, ReadsTheListAndMapsByDisplayName) {
    std::string zip = MakeArchive("a.msw", {{"IdList.lst", IdList(kTwo)}}, "", "my comment");
    BackupOpener& o = Opener();
    o.SetRestoreFile(zip);
    o.Loadbackupfile();
    EXPECT_EQ(o.RestoreFile(), zip);
    EXPECT_EQ(o.Comment(), "my comment");
    EXPECT_TRUE(o.CheckReady());
    ASSERT_EQ(plan.Count(), 2);
    EXPECT_EQ(Row(1, clsRestore::IDName), "Main Identity");
    EXPECT_EQ(Row(1, clsRestore::IDList), "{A}");
    EXPECT_EQ(Row(1, clsRestore::Selected), "True");
    EXPECT_EQ(Row(1, clsRestore::ToID), "{11111111-0000-0000-0000-000000000001}");
    EXPECT_EQ(Row(1, clsRestore::ToIDName), "Main Identity");
    EXPECT_EQ(Row(1, clsRestore::ToRestoreDetail), "1,1,1,1,1,1");
    EXPECT_EQ(Row(2, clsRestore::Selected), "False");
    EXPECT_EQ(Row(2, clsRestore::ToID), "");
    EXPECT_EQ(Row(2, clsRestore::ToRestoreDetail), "0,0,0,0,0,0");
    // Success is silent, and so is CheckReady when a backup is open.
    EXPECT_TRUE(prompter.boxes.empty());
}

// The list may lie in a subfolder, but its file name must match in full: IdList.lst.bak is not
// taken. The other entries stay in the archive at this stage.
TEST_F(OpeningTest, ListInASubfolderIsFoundAndOnlyItIsExtracted) {
    std::string zip = MakeArchive("a.msw", {{"{A}/Rules.bkr", "x"},
                                            {"deep/er/IdList.lst", IdList(kTwo)},
                                            {"IdList.lst.bak", "y"},
                                            {"book.wab", "z"}});
    BackupOpener& o = Opener();
    ASSERT_TRUE(o.OpenBackup(zip));
    EXPECT_EQ(FilesBelow(o.RestoreFolder()), std::vector<std::string>{"IdList.lst"});
    EXPECT_EQ(plan.Count(), 2);
}

// The entry name is compared with regard to case. An archive without a proper list gets the same
// message as a wrong password.
TEST_F(OpeningTest, ListNamedInAnotherLetterCaseIsNotABackup) {
    std::string zip = MakeArchive("a.msw", {{"idlist.LST", IdList(kTwo)}});
    BackupOpener& o = Opener();
    o.SetRestoreFile(zip);
    o.Loadbackupfile();
    EXPECT_EQ(
        prompter.Texts(),
        std::vector<std::string>{"Incorrect backup file or password, please choose another file."});
    EXPECT_EQ(prompter.boxes[0].icon, Icon::Critical);
    // A failed load clears the chosen file as well, so the opener is not left naming an archive
    // that it could not read.
    EXPECT_EQ(o.RestoreFile(), "");
    EXPECT_EQ(o.RestoreFolder(), "");
    EXPECT_EQ(plan.Count(), 0);
}

TEST_F(OpeningTest, AFileThatIsNotABackup) {
    std::string file = WriteFile("notes.msw", "just some text, not a zip");
    BackupOpener& o = Opener();
    o.SetRestoreFile(file);
    o.Loadbackupfile();
    EXPECT_EQ(
        prompter.Texts(),
        std::vector<std::string>{"Incorrect backup file or password, please choose another file."});
    EXPECT_EQ(o.RestoreFile(), "");
    EXPECT_EQ(o.RestoreFolder(), "");
    EXPECT_FALSE(o.CheckReady());
    // CheckReady adds a box of its own when nothing is open, hence the look at the last box and
    // not the first.
    EXPECT_EQ(prompter.boxes.back().text, "Click Browse button to choose a Backup file first !");
    EXPECT_TRUE(FilesBelow(TempPath()).empty()); // the working folder is gone
}

TEST_F(OpeningTest, StrayBytesBetweenRecordsAreSkipped) {
    // The lengths 8 and 6 are given because the literals contain zero bytes; without them the
    // string would end at the first one. The junk sits between the records and after the last, and
    // both records must still be read whole.
    std::string bytes = IdList({kTwo[0]}) + std::string("junk\0\x02\x03\0", 8) + IdList({kTwo[1]}) +
                        std::string("\0\0tail", 6);
    std::string zip = MakeArchive("a.msw", {{"IdList.lst", bytes}});
    ASSERT_TRUE(Opener().OpenBackup(zip));
    ASSERT_EQ(plan.Count(), 2);
    EXPECT_EQ(Row(1, clsRestore::IDList), "{A}");
    EXPECT_EQ(Row(2, clsRestore::IDList), "{B}");
    EXPECT_EQ(Row(2, clsRestore::IDDetail), "0,1,0,1,0,0");
}

// Names are compared with regard to case, so "main identity" finds no target. Two records may
// share one target, and each keeps its own flags: row 2 has 1,0,0,0,0,0 although row 1 has all
// six.
TEST_F(OpeningTest, MappingByNameIsExactAndMayRepeat) {
    std::string zip =
        MakeArchive("a.msw", {{"IdList.lst", IdList({{"Work", "{A}", "1,1,1,1,1,1"},
                                                     {"Work", "{B}", "1,0,0,0,0,0"},
                                                     {"main identity", "{C}", "1,1,1,1,1,1"}})}});
    ASSERT_TRUE(Opener().OpenBackup(zip));
    ASSERT_EQ(plan.Count(), 3);
    for (long row : {1L, 2L}) {
        EXPECT_EQ(Row(row, clsRestore::Selected), "True");
        EXPECT_EQ(Row(row, clsRestore::ToID), "{11111111-0000-0000-0000-000000000002}");
    }
    EXPECT_EQ(Row(2, clsRestore::ToRestoreDetail), "1,0,0,0,0,0");
    EXPECT_EQ(Row(3, clsRestore::Selected), "False");
    EXPECT_EQ(Row(3, clsRestore::ToRestoreDetail), "0,0,0,0,0,0");
}

// A key name has to be usable as a single folder name. A parent step, a separator, a drive or an
// empty name drops the record, even though its display name matches.
TEST_F(OpeningTest, KeyNamesThatAreNotOneFolderNameAreSkipped) {
    std::string zip =
        MakeArchive("a.msw", {{"IdList.lst", IdList({{"Work", "..", "1,1,1,1,1,1"},
                                                     {"Work", "a/b", "1,1,1,1,1,1"},
                                                     {"Work", "C:", "1,1,1,1,1,1"},
                                                     {"Work", "", "1,1,1,1,1,1"},
                                                     {"Work", "{OK}", "1,1,1,1,1,1"}})}});
    ASSERT_TRUE(Opener().OpenBackup(zip));
    // Dropped records leave no gap: the fifth record becomes row 1.
    ASSERT_EQ(plan.Count(), 1);
    EXPECT_EQ(Row(1, clsRestore::IDList), "{OK}");
}

TEST_F(OpeningTest, PasswordWithSpacesAroundIt) {
    std::string zip = MakeArchive("a.msw", {{"IdList.lst", IdList(kTwo)}}, "pw 1");
    // The answers are used in order. The empty one brings up the box and a new prompt; the second
    // is trimmed at both ends, while the space inside "pw 1" is kept.
    prompter.ExpectPassword("");
    prompter.ExpectPassword("  pw 1  ");
    BackupOpener& o = Opener();
    ASSERT_TRUE(o.OpenBackup(zip));
    EXPECT_EQ(o.Password(), "pw 1");
    EXPECT_EQ(prompter.Texts(), std::vector<std::string>{"Please enter a password.  "});
    EXPECT_EQ(plan.Count(), 2);
}

// Cancelling the password prompt is not an error when a backup is already open: file, folder,
// comment and plan stay those of the first archive, and no box appears.
TEST_F(OpeningTest, CancelledPromptOnASecondArchiveKeepsTheFirst) {
    std::string first = MakeArchive("first.msw", {{"IdList.lst", IdList(kTwo)}}, "", "one");
    std::string second = MakeArchive(
        "second.msw", {{"IdList.lst", IdList({{"Work", "{W}", "1,1,1,1,1,1"}})}}, "secret");
    std::string third =
        MakeArchive("third.msw", {{"IdList.lst", IdList({{"Work", "{T}", "0,0,0,1,0,0"}})}});
    BackupOpener& o = Opener();
    prompter.ExpectOpenFile(first);
    o.Browse();
    ASSERT_EQ(o.RestoreFile(), first);
    const std::string folder = o.RestoreFolder();
    ASSERT_FALSE(folder.empty());

    prompter.ExpectOpenFile(second);
    // An answer of nullopt stands for Cancel, as distinct from an empty password.
    prompter.ExpectPassword(std::nullopt);
    o.Browse();
    EXPECT_TRUE(prompter.boxes.empty());
    EXPECT_TRUE(o.PasswordCancelled());
    EXPECT_EQ(o.RestoreFile(), first);
    EXPECT_EQ(o.RestoreFolder(), folder);
    EXPECT_EQ(o.Comment(), "one");
    EXPECT_EQ(o.Password(), "");
    ASSERT_EQ(plan.Count(), 2);
    EXPECT_EQ(Row(1, clsRestore::IDList), "{A}");
    EXPECT_TRUE(o.CheckReady());

    prompter.ExpectOpenFile(third);
    o.Browse();
    // The flag describes the latest attempt, so a successful opening resets it.
    EXPECT_FALSE(o.PasswordCancelled());
    EXPECT_EQ(o.RestoreFile(), third);
    ASSERT_EQ(plan.Count(), 1);
    EXPECT_EQ(Row(1, clsRestore::IDList), "{T}");
    EXPECT_EQ(o.RestoreFolder(), folder); // made once, reused
}

// The password belongs to the backup that is open. It may change when another archive opens
// successfully, not when one is merely tried.
TEST_F(OpeningTest, CancelledPromptKeepsThePasswordOfTheBackupInForce) {
    std::string first = MakeArchive("first.msw", {{"IdList.lst", IdList(kTwo)}}, "pw one");
    std::string second = MakeArchive(
        "second.msw", {{"IdList.lst", IdList({{"Work", "{W}", "1,1,1,1,1,1"}})}}, "secret");
    BackupOpener& o = Opener();
    prompter.ExpectOpenFile(first);
    prompter.ExpectPassword("pw one");
    o.Browse();
    ASSERT_EQ(o.RestoreFile(), first);
    ASSERT_EQ(o.Password(), "pw one");

    prompter.ExpectOpenFile(second);
    prompter.ExpectPassword(std::nullopt);
    o.Browse();
    EXPECT_TRUE(o.PasswordCancelled());
    EXPECT_EQ(o.RestoreFile(), first);
    EXPECT_EQ(o.Password(), "pw one");

    // A wrong password typed for another archive does not replace it either.
    prompter.ExpectOpenFile(second);
    // The wrong password leads to another prompt, which is then cancelled. "wrong" must not remain
    // as the stored password, or the first archive could no longer be read with it.
    prompter.ExpectPassword("wrong");
    prompter.ExpectPassword(std::nullopt);
    o.Browse();
    EXPECT_EQ(o.RestoreFile(), first);
    EXPECT_EQ(o.Password(), "pw one");
    ASSERT_EQ(plan.Count(), 2);
}

// With no earlier backup to fall back on, the same Cancel does show the error box. The path typed
// before Browse is put back instead of being replaced by the archive that failed.
TEST_F(OpeningTest, CancelledPromptWithNothingOpenBefore) {
    std::string zip = MakeArchive("a.msw", {{"IdList.lst", IdList(kTwo)}}, "secret");
    BackupOpener& o = Opener();
    o.SetRestoreFile("/typed/by/hand.msw");
    prompter.ExpectOpenFile(zip);
    prompter.ExpectPassword(std::nullopt);
    o.Browse();
    EXPECT_EQ(
        prompter.Texts(),
        std::vector<std::string>{"Incorrect backup file or password, please choose another file."});
    EXPECT_EQ(o.RestoreFile(), "/typed/by/hand.msw");
    EXPECT_EQ(o.RestoreFolder(), "");
    EXPECT_EQ(plan.Count(), 0);
}

// The first opening leaves an IdList.lst extracted. If the failed second one picked up that file,
// it would seem to succeed with the wrong identities.
TEST_F(OpeningTest, WrongPasswordNeverReadsTheEarlierList) {
    std::string first = MakeArchive("first.msw", {{"IdList.lst", IdList(kTwo)}});
    std::string second = MakeArchive(
        "second.msw", {{"IdList.lst", IdList({{"Work", "{W}", "1,1,1,1,1,1"}})}}, "secret");
    BackupOpener& o = Opener();
    ASSERT_TRUE(o.OpenBackup(first));
    // Repeated wrong answers followed by a Cancel; the opening must end in failure and not in a
    // list.
    for (int i = 0; i < 5; ++i)
        prompter.ExpectPassword("wrong");
    prompter.ExpectPassword(std::nullopt);
    EXPECT_FALSE(o.OpenBackup(second));
    EXPECT_EQ(prompter.Texts().back(),
              "Incorrect backup file or password, please choose another file.");
    EXPECT_EQ(o.RestoreFolder(), "");
    EXPECT_EQ(Row(1, clsRestore::IDList), "{A}"); // the plan is left as it was
}

// An empty list is told apart from a missing one: the load fails and the file name is cleared, but
// no box is shown.
TEST_F(OpeningTest, EmptyListFailsWithoutAMessage) {
    std::string zip = MakeArchive("a.msw", {{"IdList.lst", ""}});
    BackupOpener& o = Opener();
    o.SetRestoreFile(zip);
    o.Loadbackupfile();
    EXPECT_TRUE(prompter.boxes.empty());
    EXPECT_EQ(o.RestoreFile(), "");
}

TEST_F(OpeningTest, BrowseShowsTheOpenDialog) {
    BackupOpener& o = Opener();
    o.SetRestoreFile("x.msw");
    // Cancelling the file dialog leaves the typed name in place. The same name is offered to the
    // dialog as its starting path.
    prompter.ExpectOpenFile(std::nullopt);
    o.Browse();
    ASSERT_EQ(prompter.dialogs.size(), 1u);
    EXPECT_EQ(prompter.dialogs[0].title, "Open");
    EXPECT_EQ(prompter.dialogs[0].filter, "Backup Files(*.msw)|*.msw");
    EXPECT_EQ(prompter.dialogs[0].defaultExt, "msw");
    EXPECT_EQ(prompter.dialogs[0].initialPath, "x.msw");
    EXPECT_EQ(o.RestoreFile(), "x.msw");
}

} // namespace
} // namespace mailstow::restore
