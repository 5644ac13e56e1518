#include "environment/cProcessItem.h"
#include "gui/RestoreGuiFixture.h"
#include "restore/clsRestore.h"
#include "restore/gui/ucRestor1.h"

#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <memory>
#include <string>
#include <vector>

namespace mailstow::restore {
namespace {

using backup::IdRecord;

const char* const kIncorrect = "Incorrect backup file or password, please choose another file.";
const char* const kChooseFirst = "Click Browse button to choose a Backup file first !";

// The restore file page over two identities of the test's store, driven through its
// Browse button and name box.
class Restor1Test : public test::RestoreGuiFixture {
  protected:
    void SetUp() override {
        RestoreGuiFixture::SetUp();
        AddIdentity("{M}", "Main Identity");
        AddIdentity("{W}", "Work");
        catalogue = std::make_unique<cProcessItem>();
        // Deleted with the other windows when the test ends.
        page = new ucRestor1(plan, *catalogue, prompter);
        page->show();
    }
    void Browse(const std::string& file) {
        prompter.ExpectOpenFile(file);
        page->cmdBrowse()->click();
    }
    // An archive made by Info-ZIP with a password and a comment.
    std::string Encrypted(const std::string& name, const std::vector<IdRecord>& records,
                          const std::string& password, const std::string& comment) {
        std::string zip = MakeArchive(name, {{"IdList.lst", IdList(records)}}, password);
        EXPECT_EQ(test::RunCommand("printf %s " + test::Quote(comment) + " | zip -q -z " +
                                   test::Quote(zip)),
                  0);
        return zip;
    }
    std::string Cell(long row, int column) const { return plan.GetItemValue(column, row); }

    const std::vector<IdRecord> kTwo = {{"Main Identity", "{A}", "1,1,1,1,1,1"},
                                        {"Gone", "{B}", "0,1,0,1,0,0"}};
    clsRestore plan;
    std::unique_ptr<cProcessItem> catalogue;
    ucRestor1* page = nullptr;
};

TEST_F(Restor1Test, BrowseOpensTheBackupAndShowsItsComment) {
    EXPECT_EQ(page->findChild<QLabel*>("lblTitle")->text(), "Restore backup data from");
    EXPECT_TRUE(page->findChild<QLabel*>("lblTitle")->font().bold());
    EXPECT_EQ(page->cmdBrowse()->text(), "Browse...");
    EXPECT_EQ(page->findChild<QGroupBox*>("fmeComment")->title(), "Comment");
    EXPECT_TRUE(page->txtComment()->isReadOnly());
    EXPECT_EQ(page->txtComment()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    std::string zip =
        MakeArchive("My Backup.msw", {{"{A}/Inbox.dbx", "inbox"}, {"IdList.lst", IdList(kTwo)}}, "",
                    "Weekly backup\r\nof the family's mail");
    page->txtFileName()->setText("/typed/before.msw");
    Browse(zip);

    ASSERT_EQ(prompter.dialogs.size(), 1u);
    EXPECT_EQ(prompter.dialogs[0].title, "Open");
    EXPECT_EQ(prompter.dialogs[0].filter, "Backup Files(*.msw)|*.msw");
    EXPECT_EQ(prompter.dialogs[0].defaultExt, "msw");
    EXPECT_EQ(prompter.dialogs[0].initialPath, "/typed/before.msw");
    EXPECT_TRUE(prompter.boxes.empty()) << prompter.Texts().front();
    EXPECT_EQ(page->RestoreFile(), zip);
    EXPECT_EQ(page->txtFileName()->text().toStdString(), zip);
    EXPECT_EQ(page->txtComment()->toPlainText(), "Weekly backup\nof the family's mail");
    // Only the list was taken out of the archive.
    ASSERT_FALSE(page->RestoreFolder().empty());
    EXPECT_EQ(FilesBelow(page->RestoreFolder()), std::vector<std::string>{"IdList.lst"});
    ASSERT_EQ(plan.Count(), 2);
    EXPECT_EQ(Cell(1, clsRestore::ToID), "{M}");
    EXPECT_EQ(Cell(1, clsRestore::Selected), "True");
    EXPECT_EQ(Cell(2, clsRestore::ToID), "");
    EXPECT_TRUE(page->CheckReady());
    EXPECT_TRUE(prompter.boxes.empty());
}

TEST_F(Restor1Test, NextNeedsAnOpenedBackupAndAName) {
    struct Case {
        const char* name;
        bool open;       // a backup has been opened
        const char* box; // typed into the name box afterwards; null: left as it is
        bool ready;
    } cases[] = {
        {"nothing opened, empty box", false, nullptr, false},
        {"nothing opened, a name typed", false, "/home/ann/typed.msw", false},
        {"opened", true, nullptr, true},
        {"opened, box emptied by hand", true, "", false},
    };
    std::string zip = MakeArchive("a.msw", {{"IdList.lst", IdList(kTwo)}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompter.boxes.clear();
        page->deleteLater();
        page = new ucRestor1(plan, *catalogue, prompter);
        if (c.open)
            Browse(zip);
        if (c.box)
            page->txtFileName()->setText(c.box);
        if (!c.ready)
            prompter.ExpectBox(Answer::OK);
        EXPECT_EQ(page->CheckReady(), c.ready);
        if (c.ready) {
            EXPECT_TRUE(prompter.boxes.empty());
        } else {
            ASSERT_EQ(prompter.boxes.size(), 1u);
            EXPECT_EQ(prompter.boxes[0].text, kChooseFirst);
            EXPECT_EQ(prompter.boxes[0].icon, Icon::Information);
        }
    }
}

// Next never leaves the page with a name other than the backup whose identities
// and comment it shows: a typed name is opened first, or refused.
TEST_F(Restor1Test, NextWithAnotherNameTypedOpensThatFileFirst) {
    std::string first = Encrypted("first.msw", kTwo, "pw one", "the first");
    std::string second =
        Encrypted("second.msw", {{"Work", "{W2}", "1,1,1,1,1,1"}}, "secret", "the second");
    passwords.Expect("pw one");
    Browse(first);
    ASSERT_EQ(page->RestoreFile(), first);
    ASSERT_EQ(plan.Count(), 2);

    page->txtFileName()->setText(QString::fromStdString(second));
    passwords.Expect("secret");
    EXPECT_TRUE(page->CheckReady());
    EXPECT_TRUE(prompter.boxes.empty()) << prompter.Texts().front();
    EXPECT_EQ(page->RestoreFile(), second);
    EXPECT_EQ(page->Password(), "secret");
    EXPECT_EQ(page->txtComment()->toPlainText(), "the second");
    ASSERT_EQ(plan.Count(), 1);
    EXPECT_EQ(Cell(1, clsRestore::IDList), "{W2}");
    EXPECT_EQ(Cell(1, clsRestore::ToID), "{W}");

    // A name that opens nothing: refused with a message, never taken as the backup.
    const std::string wrong = Dir() + "not-a-backup.msw";
    WriteFile("not-a-backup.msw", "plain text");
    page->txtFileName()->setText(QString::fromStdString(wrong));
    prompter.ExpectBox(Answer::OK);
    EXPECT_FALSE(page->CheckReady());
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(page->RestoreFile(), "");
    prompter.ExpectBox(Answer::OK);
    EXPECT_FALSE(page->CheckReady());
    EXPECT_EQ(prompter.Texts().back(), kChooseFirst);
}

TEST_F(Restor1Test, PasswordPromptRefusesAnEmptyAnswerAndTrimsTheOther) {
    std::string zip = Encrypted("locked.msw", kTwo, "pw 1", "locked");
    passwords.Expect("");
    prompter.ExpectBox(Answer::OK); // "Please enter a password.  ", the prompt stays
    passwords.Expect("  pw 1  ");
    Browse(zip);
    EXPECT_EQ(passwords.presses, 2);
    EXPECT_EQ(prompter.Texts(), std::vector<std::string>{"Please enter a password.  "});
    EXPECT_EQ(page->RestoreFile(), zip);
    EXPECT_EQ(page->Password(), "pw 1");
    EXPECT_EQ(page->txtComment()->toPlainText(), "locked");
    EXPECT_EQ(plan.Count(), 2);
}

TEST_F(Restor1Test, CancelledPromptOnASecondArchiveKeepsTheFirstWithItsPassword) {
    std::string first = Encrypted("first.msw", kTwo, "pw one", "the first");
    std::string second =
        Encrypted("second.msw", {{"Work", "{W2}", "1,1,1,1,1,1"}}, "secret", "the second");
    passwords.Expect("pw one");
    Browse(first);
    ASSERT_EQ(page->RestoreFile(), first);
    const std::string folder = page->RestoreFolder();

    passwords.Expect(std::nullopt);
    Browse(second);
    EXPECT_EQ(passwords.presses, 2);
    EXPECT_TRUE(page->PasswordCancelled());
    EXPECT_TRUE(prompter.boxes.empty()) << prompter.Texts().front();
    EXPECT_EQ(page->RestoreFile(), first);
    EXPECT_EQ(page->Password(), "pw one");
    EXPECT_EQ(page->txtComment()->toPlainText(), "the first");
    EXPECT_EQ(page->RestoreFolder(), folder);
    ASSERT_EQ(plan.Count(), 2);
    EXPECT_EQ(Cell(1, clsRestore::IDList), "{A}");
    EXPECT_TRUE(page->CheckReady());
}

TEST_F(Restor1Test, CancelledPromptWithNothingOpenSaysSoAndKeepsTheTypedName) {
    std::string zip = Encrypted("locked.msw", kTwo, "secret", "");
    page->txtFileName()->setText("/home/ann/typed.msw");
    passwords.Expect(std::nullopt);
    prompter.ExpectBox(Answer::OK);
    Browse(zip);
    EXPECT_EQ(prompter.Texts(), std::vector<std::string>{kIncorrect});
    EXPECT_EQ(prompter.boxes[0].icon, Icon::Critical);
    EXPECT_EQ(page->RestoreFile(), "/home/ann/typed.msw");
    EXPECT_EQ(page->RestoreFolder(), "");
    EXPECT_EQ(plan.Count(), 0);
}

} // namespace
} // namespace mailstow::restore
