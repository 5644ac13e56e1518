/*
 * Drives the wizard's export path from the welcome page to Finish, checking both the pages shown
 * and the files written. SetUp builds the demo user, its backup archive and a fresh window, and
 * ToSource takes that window to page 14, where the mail source is chosen. Page 15 holds the folder
 * tree, 16 the target folder and format, and 17 the result. The answer to a message box is queued
 * on the prompter before the click that raises it. The prompter's list of boxes keeps growing, so
 * the sizes expected in a test are running totals.
 */
#include "app/gui/frmMain.h"
#include "app/gui/ucStep1.h"
#include "gui/RestoreGuiFixture.h"
#include "mailstore/gui/ucExport.h"
#include "registry/RegistryPrimitives.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace mailstow {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line ends as written, which matters to the searches for "\n>From". A file that
// cannot be opened gives an empty string and no error, so a search that expects no match proves
// something only beside one that expects a match.
std::string Slurp(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Returns the first item in tree order whose first column equals text. With below given, the
// item's parents are climbed until below is met, so a match may lie at any depth but below itself
// does not count. That picks the Inbox of one identity where another could have a folder of the
// same name. No match gives nullptr.
QTreeWidgetItem* Find(QTreeWidget* tree, const QString& text, QTreeWidgetItem* below = nullptr) {
    for (QTreeWidgetItemIterator it(tree); *it; ++it) {
        QTreeWidgetItem* item = *it;
        bool inside = !below;
        for (QTreeWidgetItem* p = item->parent(); p && !inside; p = p->parent())
            inside = p == below;
        if (inside && item->text(0) == text)
            return item;
    }
    return nullptr;
}

// The wizard driven through the export path with its buttons and keys, over the
// demo user in the test's own store and its backup.
class frmMainExportTest : public test::RestoreGuiFixture {
  protected:
    void SetUp() override {
        // The base fixture comes first, because the directory, store and prompter used next belong
        // to it.
        RestoreGuiFixture::SetUp();
        demo_ = DemoBackup(Dir() + "demo.msw", "pw 1", "demo");
        window = new frmMain(prompter, reg::PlatformRegistry());
        // The window deletes itself once closed. The QPointer then turns null, so the test can ask
        // whether it is gone without touching freed memory.
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
        // Offscreen, the keyboard focus moves only within the active window.
        QApplication::setActiveWindow(window);
    }
    void Next() { window->cmdNext()->click(); }
    // From the welcome page to the source page, the task chosen with the arrow keys.
    void ToSource() {
        Next();
        ASSERT_EQ(window->PageNumber(), 1);
        window->Step1()->optMethod(ucStep1::kBackup)->setFocus();
        // Backup is the first of four tasks and export the last, so three presses of Down are
        // needed. The focused widget is fetched anew for each press, since the arrow key moves the
        // focus along with the choice.
        for (int i = 0; i < 3; ++i)
            test::Gui::PressKey(window->focusWidget(), Qt::Key_Down);
        ASSERT_EQ(window->Step1()->Method(), ucStep1::kExport);
        test::Gui::PressKey(window->focusWidget(), Qt::Key_Return);
        ASSERT_EQ(window->PageNumber(), 14);
        ASSERT_EQ(window->CurrentPage(), window->Export1());
    }

    DemoProfile demo_;
    QPointer<frmMain> window;
};

// Four tasks on a page of the wizard's size: every description gets the height its
// wrapped lines need and ends above the next task, none squeezed over another.
TEST_F(frmMainExportTest, TheFourTasksFitTheirPage) {
    Next();
    ASSERT_EQ(window->PageNumber(), 1);
    // Lets the pending layout work finish; until then the geometry read below need not be the
    // final one.
    QApplication::processEvents();
    std::vector<QWidget*> order;
    // Fills the list in screen order as option, label, option, label. Four tasks give eight
    // widgets, so the next loop compares seven neighbouring pairs, both within a task and between
    // one task and the next.
    for (short m = ucStep1::kBackup; m <= ucStep1::kExport; ++m) {
        QRadioButton* option = window->Step1()->optMethod(m);
        order.push_back(option);
        auto* label = window->Step1()->findChild<QLabel*>(QString("lblMethod%1").arg(m));
        ASSERT_TRUE(label) << m;
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << m;
        order.push_back(label);
    }
    for (std::size_t i = 1; i < order.size(); ++i)
        EXPECT_LE(order[i - 1]->geometry().bottom(), order[i]->geometry().top())
            << order[i]->objectName().toStdString();
    EXPECT_LE(order.back()->geometry().bottom(), window->Step1()->height());
}

// Exports straight from the profile with one identity and one folder unticked, then reads the
// result back from disk. What was left out is checked as well as what was written.
TEST_F(frmMainExportTest, FromTheProfileTheTickedFoldersGoOutAsMboxWithTheContacts) {
    ToSource();
    EXPECT_TRUE(window->Export1()->optProfile()->isChecked());
    Next();
    ASSERT_EQ(window->PageNumber(), 15) << (prompter.boxes.empty() ? "" : prompter.Texts()[0]);
    QTreeWidget* tree = window->Export2()->tvwFolders();
    // The lookups by name alone suit the identities; folders are looked up below their identity.
    QTreeWidgetItem* main = Find(tree, "Main Identity");
    QTreeWidgetItem* anna = Find(tree, "Anna");
    ASSERT_TRUE(main && anna);
    EXPECT_EQ(Find(tree, "Kids"), nullptr); // no messages of its own
    // Inbox: four messages, the deleted one not counted; Trips nested in Family.
    QTreeWidgetItem* inbox = Find(tree, "Inbox", main);
    ASSERT_TRUE(inbox);
    EXPECT_EQ(inbox->text(1), "4");
    QTreeWidgetItem* family = Find(tree, "Family", main);
    ASSERT_TRUE(family);
    ASSERT_EQ(family->childCount(), 1);
    EXPECT_EQ(family->child(0)->text(0), "Trips");
    // An identity's row shows the total of its folders, nested ones included. This 11 is the base
    // for the 9 messages expected in the summary.
    EXPECT_EQ(main->text(1), "11");
    anna->setCheckState(0, Qt::Unchecked);
    Find(tree, "Sent Items", main)->setCheckState(0, Qt::Unchecked);
    // One folder off and the rest on leaves the identity half ticked; its remaining folders still
    // go out.
    EXPECT_EQ(main->checkState(0), Qt::PartiallyChecked);
    Next();
    ASSERT_EQ(window->PageNumber(), 16);

    // No folder: said, and the page stays.
    prompter.ExpectBox(Answer::OK);
    Next();
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].text, "Choose the folder to export into.");
    // A refused target leaves the wizard on page 16, so the next attempt only has to change the
    // text and press Next again.
    EXPECT_EQ(window->PageNumber(), 16);
    // A folder beneath a plain file cannot be made.
    std::ofstream(Dir() + "plain") << "x";
    window->Export3()->txtFolder()->setText(QString::fromStdString(Dir() + "plain/out"));
    prompter.ExpectBox(Answer::OK);
    Next();
    ASSERT_EQ(prompter.boxes.size(), 2u);
    EXPECT_EQ(window->PageNumber(), 16);

    const std::string out = Dir() + "out";
    window->Export3()->txtFolder()->setText(QString::fromStdString(out));
    // Entry 1 is the format that writes one .mbox file for each folder, which the paths below rely
    // on.
    window->Export3()->cboFormat()->setCurrentIndex(1);
    std::vector<bool> finish;
    // Connected before Next, because the whole export runs inside that click and the signal has
    // already been sent when it returns.
    QObject::connect(window->Export4(), &mailstore::ucExport4::Finish,
                     [&](bool ok) { finish.push_back(ok); });
    Next();
    ASSERT_EQ(window->PageNumber(), 17);
    // Comparing the whole list checks two things at once: Finish came exactly once, and it
    // reported success.
    ASSERT_EQ(finish, std::vector<bool>{true})
        << window->Export4()->lblSummary()->text().toStdString();
    EXPECT_EQ(window->cmdNext()->text(), "Finish");
    EXPECT_FALSE(window->cmdBack()->isEnabled());
    EXPECT_TRUE(window->Export4()->cmdOpenFolder()->isVisible());
    // Sent Items accounts for the difference from the full identity: 11 messages less its 2 leave
    // 9, and 8 folders less 1 leave 7. The contacts were left ticked, so their 4 are counted too.
    EXPECT_NE(window->Export4()->lblSummary()->text().toStdString().find(
                  "7 folders, 9 messages and 4 contacts"),
              std::string::npos)
        << window->Export4()->lblSummary()->text().toStdString();

    // The tree on disk follows the tree on the page: identity, then Local Folders, then the
    // folders, with a nested folder in a directory named after its parent.
    const std::string top = out + "/Main Identity/Local Folders/";
    EXPECT_TRUE(fs::is_regular_file(top + "Family/Trips.mbox"));
    EXPECT_FALSE(fs::exists(top + "Sent Items.mbox"));
    EXPECT_FALSE(fs::exists(out + "/Anna"));
    const std::string inboxMbox = Slurp(top + "Inbox.mbox");
    // The body's "From " line quoted, its ">From " line quoted once more.
    EXPECT_NE(inboxMbox.find("\n>From the figures"), std::string::npos);
    EXPECT_NE(inboxMbox.find("\n>>From the last report"), std::string::npos);
    EXPECT_NE(inboxMbox.find("filename=\"beach.jpg\""), std::string::npos);
    // The deleted message stays out of the file just as it stayed out of the count of 4.
    EXPECT_EQ(inboxMbox.find("Subject: Old news"), std::string::npos);
    const std::string cards = Slurp(out + "/contacts.vcf");
    EXPECT_NE(cards.find("FN:The Boss"), std::string::npos);
    // The match on The Boss above shows that the file was read, so this absence is a real one.
    EXPECT_EQ(cards.find("Old Colleague"), std::string::npos);

    Next();
    // A window deleted on close goes through a deferred delete event, which is sent here by hand
    // because no event loop is running.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull() || !window->isVisible());
}

// Takes the same mail from the archive. A refused password must leave the page usable, and the
// tree must show the same total as the profile did.
TEST_F(frmMainExportTest, FromTheBackupAWrongPasswordStaysAndTheRightOneOpensIt) {
    ToSource();
    {
        auto* page = window->Export1();
        EXPECT_FALSE(page->txtFileName()->isEnabled());
        page->optBackup()->click();
        EXPECT_TRUE(page->txtFileName()->isEnabled());
        prompter.ExpectOpenFile(Dir() + "demo.msw");
        page->cmdBrowse()->click();
        page->txtPassword()->setText("wrong");
        prompter.ExpectBox(Answer::OK);
        Next();
        ASSERT_EQ(prompter.boxes.size(), 1u);
        EXPECT_EQ(prompter.boxes[0].text, "Incorrect backup file or password.");
        EXPECT_EQ(window->PageNumber(), 14);
        // Only the password is typed again; the file chosen before the refusal is still in force.
        page->txtPassword()->setText("pw 1");
        Next();
        ASSERT_EQ(window->PageNumber(), 15);
    }
    QTreeWidget* tree = window->Export2()->tvwFolders();
    QTreeWidgetItem* main = Find(tree, "Main Identity");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->text(1), "11");
    ASSERT_TRUE(Find(tree, "Address book (contacts)"));
    // Nothing ticked: said, and the page stays.
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        tree->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
    prompter.ExpectBox(Answer::OK);
    Next();
    ASSERT_EQ(prompter.boxes.size(), 2u);
    EXPECT_EQ(window->PageNumber(), 15);
    // Ticking the identity ticks everything beneath it, which gives the full 8 folders and 11
    // messages. The address book stays unticked, hence 0 contacts and no contacts.vcf.
    main->setCheckState(0, Qt::Checked);
    Next();
    ASSERT_EQ(window->PageNumber(), 16);
    window->Export3()->txtFolder()->setText(QString::fromStdString(Dir() + "eml"));
    Next();
    ASSERT_EQ(window->PageNumber(), 17);
    EXPECT_NE(window->Export4()->lblSummary()->text().toStdString().find(
                  "8 folders, 11 messages and 0 contacts"),
              std::string::npos)
        << window->Export4()->lblSummary()->text().toStdString();
    EXPECT_FALSE(fs::exists(Dir() + "eml/contacts.vcf"));
}

} // namespace
} // namespace mailstow
