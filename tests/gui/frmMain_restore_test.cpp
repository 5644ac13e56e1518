/*
 * Drives the wizard's restore path by its buttons and compares the registry and files afterwards
 * with what was there before. ToReady walks from the welcome page through 8 (backup file), 9
 * (identities) and 10 to 11, where Next raises the confirmation; a finished restore lands on 12.
 * Open creates the window over the prompter a test hands it, so a test can script the answers, put
 * a real box on screen or act in the middle of the restore. Scripted files, passwords and box
 * answers are queued before the click that uses them.
 */
#include "app/gui/frmMain.h"
#include "app/gui/ucStep1.h"
#include "environment/DemoProfile.h"
#include "environment/gui/ucBack3.h"
#include "gui/RestoreGuiFixture.h"
#include "registry/RegistryPrimitives.h"
#include "restore/gui/ucRestor1.h"
#include "restore/gui/ucRestor2.h"
#include "restore/gui/ucRestor3.h"
#include "ui/QtPrompter.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mailstow {
namespace {

namespace fs = std::filesystem;
constexpr auto HKCU = reg::kHkeyCurrentUser;

// Compared character for character with the box, trailing blanks and line breaks included, so a
// change to the program's text has to be made here too.
const char* const kQuestion = "Your current email and news messages will be replaced       \n"
                              "with the messages from the selected Backup file. \n\n"
                              "Do you want to countinue?\n";

// Shows the message boxes on screen, as the program does, once onScreen is set; until
// then answers them from the script.
class ScreenPrompter : public test::ScriptedPrompter {
  public:
    // In both modes the call ends up in boxes, so a test counts and inspects them the same way. On
    // screen, the record is made before the real box opens, because that call returns only when
    // the box has been answered.
    Answer MessageBox(const std::string& text, Buttons buttons, Icon icon, const std::string& title,
                      DefaultButton defaultButton) override {
        if (!onScreen)
            return ScriptedPrompter::MessageBox(text, buttons, icon, title, defaultButton);
        boxes.push_back({text, buttons, icon, title, defaultButton, {}, {}});
        return qt.MessageBox(text, buttons, icon, title, defaultButton);
    }
    // Off at first, so that the pages before the confirmation can run from the script; a test
    // turns it on just before the click it wants to see.
    bool onScreen = false;
    QtPrompter qt;
};

// Runs a hook each time the program lets the message loop run.
class HookedPrompter : public test::ScriptedPrompter {
  public:
    // The script's own handling runs first. An empty hook is skipped, so the pages before the
    // restore work without one.
    void Yield() override {
        ScriptedPrompter::Yield();
        if (hook)
            hook();
    }
    std::function<void()> hook;
};

// The wizard driven through the restore path with its buttons, over the test's own
// store, as a user restores.
class frmMainRestoreTest : public test::RestoreGuiFixture {
  protected:
    // May be called more than once in a test, as the last test does; window then follows the
    // newest one. The prompter is taken by reference and belongs to the caller.
    frmMain* Open(Prompter& with) {
        window = new frmMain(with, reg::PlatformRegistry());
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
        return window;
    }
    void Next() { window->cmdNext()->click(); }
    // Sends the deferred deletes first, because closing only schedules the deletion. Both outcomes
    // count as closed: a window already destroyed, and one that is merely hidden.
    bool StillOpen() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !window.isNull() && window->isVisible();
    }
    // From the welcome page to the confirmation's page, opening zip on the way.
    void ToReady(const std::string& zip, std::optional<std::string> password = std::nullopt) {
        // The asserts need a function that returns void, so the outcome is left in window. The
        // file and password are queued on the fixture's own prompter objects, which is why tests
        // that open the window with another prompter repeat these steps themselves.
        Next();
        window->Step1()->optMethod(ucStep1::kRestore)->click();
        Next();
        ASSERT_EQ(window->PageNumber(), 8);
        ASSERT_EQ(window->CurrentPage(), window->Restor1());
        prompter.ExpectOpenFile(zip);
        // Queued only for an archive that asks for one. An answer nobody asks for would stay
        // pending.
        if (password)
            passwords.Expect(*password);
        window->Restor1()->cmdBrowse()->click();
        ASSERT_EQ(window->Restor1()->RestoreFile(), zip);
        Next();
        ASSERT_EQ(window->PageNumber(), 9);
        Next();
        ASSERT_EQ(window->PageNumber(), 10);
        ASSERT_EQ(window->CurrentPage(), window->Back3());
        Next();
        ASSERT_EQ(window->PageNumber(), 11);
        ASSERT_EQ(window->CurrentPage(), window->Restor3());
    }
    // A backup of one message store file for "Main Identity", whose store is store/.
    std::string SmallBackup() {
        // The registry knows the identity as {M} while the archive keeps it under {A}. Only the
        // display name is the same, so the restore has to match by name and put {A}/Inbox.dbx into
        // store/.
        AddIdentity("{M}", "Main Identity", Dir() + "store");
        return MakeArchive("small.msw",
                           {{"IdList.lst", IdList({{"Main Identity", "{A}", "1,0,0,0,0,0"}})},
                            {"{A}/Inbox.dbx", "inbox"}});
    }

    QPointer<frmMain> window;
};

// A full round trip: back up, remove, restore, compare. Everything needed for the comparison is
// read before RemoveBackedUp, since afterwards it exists only in the archive.
TEST_F(frmMainRestoreTest, TheWholePathBringsTheDemoUserBack) {
    fs::create_directories(Dir() + "My Backups");
    const std::string zip = Dir() + "My Backups/Family mail 2004.msw";
    const DemoProfile demo = DemoBackup(zip, "pw 1", "Family mail\r\nevery Sunday");
    auto before = Snapshot(HKCU, "");
    // Store Root comes back as a plain string holding its expanded path.
    for (const DemoIdentity& id : demo.identities) {
        std::string key =
            "identities\\" + id.keyName + "\\software\\microsoft\\outlook express\\5.0";
        // The snapshot's keys are in lower case, so the path is lowered before the lookup.
        std::transform(key.begin(), key.end(), key.begin(), ::tolower);
        for (std::string& line : before[key])
            if (line.rfind("Store Root=", 0) == 0)
                line = "Store Root=text:" + id.storeFolder;
    }
    std::map<std::string, std::string> files;
    // Store files are recorded by name and need their folder in front; signature files and the
    // address book already carry their full path. The map is keyed by full path either way.
    for (const DemoIdentity& id : demo.identities) {
        for (const std::string& f : id.storeFiles)
            files[id.storeFolder + f] = ReadFile(id.storeFolder + f);
        for (const std::string& f : id.signatureFiles)
            files[f] = ReadFile(f);
    }
    files[demo.addressBook] = ReadFile(demo.addressBook);
    // Guards against an empty comparison: with no files collected, the last loop would pass
    // without checking anything.
    ASSERT_GT(files.size(), 3u);
    RemoveBackedUp(demo);

    Open(prompter);
    ToReady(zip, "pw 1");
    // The archive's comment was written with "\r\n"; the text box gives it back with "\n" alone.
    EXPECT_EQ(window->Restor1()->txtComment()->toPlainText(), "Family mail\nevery Sunday");
    // On the way, another backup whose prompt is cancelled: the first stays in force
    // with its password, so the restore below still extracts everything.
    window->cmdBack()->click();
    // Three steps back lead from 11 over 10 and 9 to 8, the page with the Browse button.
    window->cmdBack()->click();
    window->cmdBack()->click();
    ASSERT_EQ(window->PageNumber(), 8);
    const std::string other = MakeArchive(
        "other.msw", {{"IdList.lst", IdList({{"Main Identity", "{O}", "1,1,1,1,1,1"}})}}, "secret");
    prompter.ExpectOpenFile(other);
    // An empty optional stands for a cancelled password prompt. The other archive is encrypted
    // with "secret", so it cannot be opened without one.
    passwords.Expect(std::nullopt);
    window->Restor1()->cmdBrowse()->click();
    EXPECT_EQ(window->Restor1()->RestoreFile(), zip);
    EXPECT_EQ(window->Restor1()->Password(), "pw 1");
    Next();
    ASSERT_EQ(window->PageNumber(), 9);
    // Every identity with mail was backed up and maps onto itself by name.
    auto* list = window->Restor2()->lstID();
    ASSERT_EQ(list->count(), 2);
    for (int i = 0; i < list->count(); ++i)
        EXPECT_EQ(list->item(i)->checkState(), Qt::Checked) << i;
    Next();
    Next();
    ASSERT_EQ(window->PageNumber(), 11);
    EXPECT_EQ(window->Restor3()->lblState()->text(), "Ready to Restore");
    EXPECT_TRUE(window->cmdBack()->isEnabled());
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(prompter.boxes.empty()) << prompter.Texts().front();

    prompter.ExpectBox(Answer::OK);
    Next();
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(window->PageNumber(), 12);
    EXPECT_EQ(window->Restor3()->lblFinishState()->text(),
              "Your Outlook Express data has been restored successfully!");
    EXPECT_EQ(window->cmdNext()->text(), "Finish");
    EXPECT_TRUE(window->cmdNext()->isEnabled());
    EXPECT_FALSE(window->cmdBack()->isEnabled());
    EXPECT_FALSE(window->cmdCancel()->isEnabled());
    EXPECT_FALSE(window->RestoreRunning());
    EXPECT_TRUE(window->Restor3()->chkShell()->isVisible());

    // Finish without "Run Outlook Express": the window closes without asking.
    Next();
    EXPECT_FALSE(StillOpen());
    // Still the one box from the confirmation, so Finish closed the window without a question.
    EXPECT_EQ(prompter.boxes.size(), 1u);
    // Both queued password answers were used: "pw 1" for the first archive and the cancelled
    // prompt for the second.
    EXPECT_EQ(passwords.Pending(), 0u);

    auto after = Snapshot(HKCU, "");
    // The two loops together demand equality. The first finds keys that were lost or changed, the
    // second finds keys the restore added. A key absent from after reads as empty here and so
    // differs from the values it had.
    for (const auto& [key, values] : before)
        EXPECT_EQ(after[key], values) << key;
    for (const auto& [key, values] : after)
        EXPECT_TRUE(before.count(key)) << key;
    for (const auto& [file, bytes] : files)
        EXPECT_EQ(ReadFile(file), bytes) << file;
}

// Checks the box itself and what follows a refusal: the wizard stays on page 11, ready for another
// try, and no store file is written.
TEST_F(frmMainRestoreTest, TheConfirmationDefaultsToCancelWhichRestoresNothing) {
    const std::string zip = SmallBackup();
    Open(prompter);
    ToReady(zip);
    prompter.ExpectBox(Answer::Cancel);
    Next();
    ASSERT_EQ(prompter.boxes.size(), 1u);
    EXPECT_EQ(prompter.boxes[0].text, kQuestion);
    EXPECT_EQ(prompter.boxes[0].buttons, Buttons::OKCancel);
    EXPECT_EQ(prompter.boxes[0].icon, Icon::Question);
    // The second of the two buttons is Cancel, so the default answer is the one that replaces no
    // mail.
    EXPECT_EQ(prompter.boxes[0].defaultButton, DefaultButton::Second);
    EXPECT_EQ(window->PageNumber(), 11);
    EXPECT_EQ(window->Restor3()->lblState()->text(), "Ready to Restore");
    EXPECT_EQ(window->cmdNext()->text(), "Next >");
    EXPECT_TRUE(window->cmdCancel()->isEnabled());
    EXPECT_FALSE(fs::exists(Dir() + "store/Inbox.dbx"));
    // Cancelling the confirmation does not clear away the folder that belongs to the opened
    // backup.
    EXPECT_TRUE(fs::exists(window->Restor1()->RestoreFolder()));
}

// The scripted test above shows which default is asked for; this one shows that a real box honours
// it when Enter is pressed.
TEST_F(frmMainRestoreTest, EnterOnTheConfirmationCancels) {
    const std::string zip = SmallBackup();
    ScreenPrompter screen;
    Open(screen);
    // The script answers what comes before; the confirmation is a real box.
    screen.ExpectOpenFile(zip);
    // ToReady would queue the file on the fixture's prompter, but this window listens to screen,
    // so the steps are written out.
    Next();
    window->Step1()->optMethod(ucStep1::kRestore)->click();
    Next();
    window->Restor1()->cmdBrowse()->click();
    Next();
    Next();
    Next();
    ASSERT_EQ(window->PageNumber(), 11);
    ASSERT_TRUE(screen.boxes.empty()) << screen.Texts().front();
    screen.onScreen = true;
    bool pressed = false;
    // Registered before Next, because the click does not return while the box is open; the
    // callback is the only code of the test that runs in that time.
    test::Gui::WhenShown<QMessageBox>([&](QMessageBox* box) {
        pressed = true;
        EXPECT_EQ(box->text().toStdString(), kQuestion);
        // The event goes straight to the box, so the result does not depend on which widget has
        // the keyboard focus.
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(box, &enter);
        // Whatever Enter did, the box must not stay open.
        if (box->isVisible())
            box->done(QMessageBox::Ok);
    });
    Next();
    // Without this, a box that never appeared would leave the page and the file as expected and
    // the test would pass for the wrong reason.
    EXPECT_TRUE(pressed);
    EXPECT_EQ(screen.boxes.size(), 1u);
    // The fallback in the callback answers Ok, the opposite of what is expected. If Enter failed
    // to close the box, the restore would go ahead and these two checks would show it.
    EXPECT_EQ(window->PageNumber(), 11);
    EXPECT_FALSE(fs::exists(Dir() + "store/Inbox.dbx"));
}

TEST_F(frmMainRestoreTest, TheWindowDoesNotCloseWhileTheRestoreRuns) {
    const std::string zip = SmallBackup();
    HookedPrompter hooked;
    Open(hooked);
    hooked.ExpectOpenFile(zip);
    Next();
    window->Step1()->optMethod(ucStep1::kRestore)->click();
    Next();
    window->Restor1()->cmdBrowse()->click();
    Next();
    Next();
    Next();
    ASSERT_EQ(window->PageNumber(), 11);
    int tries = 0;
    // Called at each yield, it acts once: yields before the restore starts are passed over, and
    // after the first attempt tries is 1 and the rest are ignored.
    hooked.hook = [&] {
        if (!window->RestoreRunning() || tries > 0)
            return;
        ++tries;
        // The close box: no question, and the window stays.
        window->close();
        EXPECT_TRUE(window->isVisible());
    };
    hooked.ExpectBox(Answer::OK); // the confirmation
    Next();
    // Shows that the restore yielded at least once while it was running; with no yield, the close
    // would not have been tried at all.
    EXPECT_EQ(tries, 1);
    // The one box is the confirmation, so the attempt to close raised no question of its own.
    ASSERT_EQ(hooked.boxes.size(), 1u);
    EXPECT_EQ(window->cmdNext()->text(), "Finish");
    // The attempt to close did not cut the restore short either: the file is there with its
    // content.
    EXPECT_EQ(ReadFile(Dir() + "store/Inbox.dbx"), "inbox");
    // Once it has run, the close box asks as always.
    hooked.ExpectBox(Answer::Yes);
    window->close();
    EXPECT_FALSE(StillOpen());
    EXPECT_EQ(hooked.boxes.back().text, "Do you want to close Mailstow? ");
}

// Runs the same restore four times with a different recorded program folder. In each round the
// mail must come back and the window must close, whether or not the program could be started.
TEST_F(frmMainRestoreTest, FinishWithRunOutlookExpressStartsItOrSaysItCannotBeFound) {
    const std::string zip = SmallBackup();
    const std::string oeKey = "SOFTWARE\\Microsoft\\Outlook Express";
    const std::string standIn = Dir() + "oe/";
    const std::string marker = Dir() + "started";
    // A stand-in that notes it ran, and with what; the note appears whole.
    WriteFile("oe/msimn.exe", "#!/bin/sh\necho \"$0\" \"$@\" > " + test::Quote(marker + ".part") +
                                  " && mv " + test::Quote(marker + ".part") + " " +
                                  test::Quote(marker) + "\n");
    // The script needs the execute permission before it can be started as a program.
    fs::permissions(standIn + "msimn.exe", fs::perms::owner_all);
    WriteFile("empty/readme.txt", "no program here");
    struct Case {
        const char* name;
        // An empty optional means that InstallRoot is not written at all, which has its own
        // message without a path.
        std::optional<std::string> installRoot;
        bool starts;
        // Empty when no box is expected after the confirmation, so it also decides whether one or
        // two boxes are counted.
        std::string message;
    } cases[] = {
        {"a program is there", standIn, true, ""},
        {"the folder holds no program", Dir() + "empty", false,
         "Outlook Express could not be found at \"" + Dir() + "empty/msimn.exe\"."},
        {"a Windows path", std::string("C:\\Program Files\\Outlook Express"), false,
         "Outlook Express could not be found at \"C:\\Program Files\\Outlook Express/msimn.exe\"."},
        {"nothing recorded", std::nullopt, false,
         "Outlook Express could not be found: its program folder is not recorded."},
    };
    // Each round clears the traces of the last one: the boxes, the marker, the restored store and
    // the registry key. Otherwise a marker or Inbox.dbx from an earlier round would satisfy the
    // checks below.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompter.boxes.clear();
        fs::remove(marker);
        fs::remove_all(Dir() + "store");
        DeleteTree(reg::kHkeyLocalMachine, oeKey);
        if (c.installRoot)
            SetValue(reg::kHkeyLocalMachine, oeKey, "InstallRoot", *c.installRoot);
        Open(prompter);
        ToReady(zip);
        prompter.ExpectBox(Answer::OK); // the confirmation
        Next();
        ASSERT_EQ(window->PageNumber(), 12);
        ASSERT_EQ(window->cmdNext()->text(), "Finish");
        window->Restor3()->chkShell()->click();
        // Confirms that the click ticked the box, so that Finish really does take the path that
        // starts the program.
        ASSERT_EQ(window->Restor3()->ShellOE(), 1);
        if (!c.message.empty())
            prompter.ExpectBox(Answer::OK);
        Next();
        // A program that cannot be found is reported, but does not keep the window open.
        EXPECT_FALSE(StillOpen());
        ASSERT_EQ(prompter.boxes.size(), c.message.empty() ? 1u : 2u);
        if (!c.message.empty()) {
            // Box 0 is the confirmation and box 1 the report. Its path is the recorded folder with
            // "/msimn.exe" added, so a Windows path keeps its backslashes and gains one forward
            // slash.
            EXPECT_EQ(prompter.boxes[1].text, c.message);
            EXPECT_EQ(prompter.boxes[1].icon, Icon::Information);
        }
        // The stand-in runs on its own: wait until it has written its note.
        QDeadlineTimer enough(10000);
        while (c.starts && !fs::exists(marker) && !enough.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_EQ(fs::exists(marker), c.starts);
        if (c.starts) {
            // The script prints its own path and then its arguments, so this exact line means it
            // was started with none. It also shows that a folder recorded with a closing slash
            // does not get a second one.
            EXPECT_EQ(ReadFile(marker), standIn + "msimn.exe\n");
        }
        EXPECT_EQ(ReadFile(Dir() + "store/Inbox.dbx"), "inbox");
        // Clears the windows away before the next round opens its own.
        CloseWindows();
    }
}

} // namespace
} // namespace mailstow
