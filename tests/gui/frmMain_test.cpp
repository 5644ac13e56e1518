#include "app/gui/frmAbout.h"
#include "app/gui/frmMain.h"
#include "app/gui/help.h"
#include "app/gui/ucStep0.h"
#include "app/gui/ucStep1.h"
#include "autobackup/gui/frmConfig.h"
#include "backup/gui/ucBack1.h"
#include "backup/gui/ucBack4.h"
#include "environment/DemoProfile.h"
#include "environment/cProcessItem.h"
#include "gui/GuiFixture.h"
#include "registry/RegistryPrimitives.h"
#include "registry/store/RegistryStore.h"
#include "util/fileutil.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSvgRenderer>
#include <QTextBlock>
#include <QTextBrowser>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace mailstow {
namespace {

const char* const kCloseQuestion = "Do you want to close Mailstow? ";

// The version the top CMakeLists.txt gives the project.
QString ProjectVersion() {
    const char* data = std::getenv("MAILSTOW_TEST_DATA");
    if (!data)
        return "?";
    QFile lists(QString(data) + "/../../CMakeLists.txt");
    if (!lists.open(QIODevice::ReadOnly))
        return "?";
    QRegularExpressionMatch m = QRegularExpression("project\\(Mailstow VERSION ([0-9.]+)")
                                    .match(QString::fromUtf8(lists.readAll()));
    return m.hasMatch() ? m.captured(1) : "?";
}

class frmMainTest : public test::GuiFixture {
  protected:
    // The wizard as the program opens it: shown, and deleted once it closes.
    frmMain* Open(reg::RegistryPrimitives* registry = nullptr) {
        window_ = new frmMain(prompter, registry ? *registry : reg::PlatformRegistry());
        window_->setAttribute(Qt::WA_DeleteOnClose);
        window_->show();
        return window_;
    }
    // Whether the window is still there once pending deletions have run.
    bool StillOpen() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !window_.isNull() && window_->isVisible();
    }
    void Next() { window_->cmdNext()->click(); }

    QPointer<frmMain> window_;
};

TEST_F(frmMainTest, WindowIsAFixedWizardFrameWithItsButtonsInOrder) {
    frmMain* w = Open();
    EXPECT_EQ(w->windowTitle(), "Mailstow");
    EXPECT_EQ(w->size(), QSize(583, 334));
    EXPECT_EQ(w->minimumSize(), w->maximumSize());
    EXPECT_FALSE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(w->windowFlags() & Qt::WindowCloseButtonHint);
    QRect free = w->screen()->availableGeometry();
    EXPECT_LE((w->frameGeometry().center() - free.center()).manhattanLength(), 2);

    // Left to right, as the buttons stand on screen.
    std::vector<QPushButton*> buttons = {w->cmdAbout(), w->cmdHelp(), w->cmdBack(), w->cmdNext(),
                                         w->cmdCancel()};
    std::sort(buttons.begin(), buttons.end(),
              [](QPushButton* a, QPushButton* b) { return a->x() < b->x(); });
    std::vector<std::string> captions;
    for (QPushButton* b : buttons)
        captions.push_back(b->text().toStdString());
    EXPECT_EQ(captions,
              (std::vector<std::string>{"About...", "Help...", "< Back", "Next >", "Cancel"}));
    EXPECT_FALSE(w->cmdBack()->isEnabled());
    EXPECT_TRUE(w->cmdNext()->isDefault());
    // Enter at once goes on: the first button in line is About, which must not have it.
    EXPECT_EQ(w->focusWidget(), w->cmdNext());

    auto* line = w->findChild<QFrame*>("linSeparator");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->frameShadow(), QFrame::Sunken);
    EXPECT_LT(line->geometry().bottom(), w->cmdNext()->geometry().top());
    auto* picture = w->findChild<QWidget*>("imgLeft");
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->x(), 0);
    EXPECT_LT(picture->geometry().right(), w->CurrentPage()->mapTo(w, QPoint(0, 0)).x());
    EXPECT_LT(picture->geometry().bottom(), line->geometry().top());
    // The artwork travels inside the program.
    EXPECT_TRUE(QSvgRenderer(QString(":/art/wizard.svg")).isValid());

    EXPECT_EQ(w->PageNumber(), 0);
    EXPECT_EQ(w->CurrentPage(), w->Step0());
}

TEST_F(frmMainTest, PagesCarryTheirTexts) {
    frmMain* w = Open();
    ucStep0* welcome = w->Step0();
    EXPECT_NE(welcome->findChild<QLabel*>("lblTitle"), nullptr);
    EXPECT_EQ(welcome->findChild<QLabel*>("lblTitle")->text(), "Welcome to Mailstow");
    EXPECT_TRUE(welcome->findChild<QLabel*>("lblTitle")->font().bold());
    EXPECT_EQ(welcome->findChild<QLabel*>("lblNext")->text(),
              "Click Next to continue, or Cancel to exit ");
    QTextDocument* doc = welcome->rtfWelcome()->document();
    std::vector<std::string> blocks;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        blocks.push_back(b.text().toStdString());
    ASSERT_EQ(blocks.size(), 5u);
    EXPECT_EQ(blocks[0], "Mailstow allows you to back up and restore your Outlook Express data in "
                         "minutes. ");
    EXPECT_EQ(blocks[1], "");
    EXPECT_EQ(blocks[2], "It saves email and news messages, accounts, address book, message "
                         "rules, list of blocked senders, and signatures to a single backup file; "
                         "and restores the saved data back to Outlook Express.");
    EXPECT_EQ(blocks[3], "");
    EXPECT_FALSE(blocks[4].empty());
    // The product name in bold black, the sentence after it in blue.
    QTextBlock first = doc->begin();
    QList<QTextLayout::FormatRange> runs = first.textFormats();
    ASSERT_GE(runs.size(), 2);
    EXPECT_EQ(first.text().mid(runs[0].start, runs[0].length), "Mailstow");
    EXPECT_EQ(runs[0].format.fontWeight(), QFont::Bold);
    EXPECT_EQ(runs[0].format.foreground().color(), QColor(Qt::black));
    EXPECT_EQ(runs.back().format.foreground().color(), QColor(Qt::blue));
    EXPECT_TRUE(welcome->rtfWelcome()->isReadOnly());

    w->cmdNext()->click();
    ucStep1* choice = w->Step1();
    ASSERT_EQ(w->CurrentPage(), choice);
    struct Option {
        short method;
        const char* caption;
        const char* label;
        bool enabled;
    } options[] = {
        {0, "Backup Outlook Express data",
         "Saves email and news messages, accounts, address book, message rules, list of blocked "
         "senders, and signatures to a single backup file.",
         true},
        {1, "Restore Outlook Express data from a backup file",
         "Restores the saved data back to Outlook Express from a previously backup file. (.MSW)",
         true},
        // Shown, but greyed until this build can do it.
        {2, "Config Auto-Backup Script",
         "Setting up your auto-backup script, the software can backup the Outlook Express data "
         "automatically while system starting.",
         true},
    };
    EXPECT_EQ(choice->findChild<QLabel*>("lblTitle")->text(), "What do you want to do?");
    for (const auto& o : options) {
        SCOPED_TRACE(o.caption);
        QRadioButton* opt = choice->optMethod(o.method);
        ASSERT_NE(opt, nullptr);
        EXPECT_EQ(opt->text(), o.caption);
        EXPECT_TRUE(opt->font().bold());
        EXPECT_EQ(opt->isEnabled(), o.enabled);
        auto* label = choice->findChild<QLabel*>(QString("lblMethod%1").arg(o.method));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), o.label);
        EXPECT_GT(label->geometry().top(), opt->geometry().top());
    }
}

TEST_F(frmMainTest, MethodFollowsTheOptionsBothWays) {
    frmMain* w = Open();
    ucStep1* choice = w->Step1();
    EXPECT_EQ(choice->Method(), 0);
    EXPECT_TRUE(choice->optMethod(0)->isChecked());
    struct Case {
        short set;
        short method;
    } cases[] = {{2, 2}, {1, 1}, {7, 1}, {-1, 1}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        choice->SetMethod(c.set);
        EXPECT_EQ(choice->Method(), c.method);
        EXPECT_TRUE(choice->optMethod(c.method)->isChecked());
    }
    choice->SetMethod(1);
    choice->optMethod(0)->click();
    EXPECT_EQ(choice->Method(), 0);
}

TEST_F(frmMainTest, NextAndBackMoveBetweenPages) {
    frmMain* w = Open();
    Next();
    EXPECT_EQ(w->PageNumber(), 1);
    EXPECT_EQ(w->CurrentPage(), w->Step1());
    EXPECT_TRUE(w->cmdBack()->isEnabled());

    w->cmdBack()->click();
    EXPECT_EQ(w->PageNumber(), 0);
    EXPECT_EQ(w->CurrentPage(), w->Step0());
    EXPECT_FALSE(w->cmdBack()->isEnabled());

    // Back from the restore file page goes straight to the task choice.
    Next();
    w->Step1()->SetMethod(ucStep1::kRestore);
    Next();
    EXPECT_EQ(w->PageNumber(), 8);
    EXPECT_EQ(w->CurrentPage()->objectName(), "ucRestor1");
    w->cmdBack()->click();
    EXPECT_EQ(w->PageNumber(), 1);
    EXPECT_EQ(w->CurrentPage(), w->Step1());

    // The configuration window opens over the wizard, which stays on its page.
    w->Step1()->SetMethod(ucStep1::kConfig);
    bool configShown = false;
    WhenShown<frmConfig>([&](frmConfig* config) {
        configShown = config->isModal() && config->parentWidget() == w;
        config->cmdCancel()->click();
    });
    Next();
    EXPECT_TRUE(configShown);
    EXPECT_TRUE(prompter.boxes.empty());
    EXPECT_EQ(w->PageNumber(), 1);
    EXPECT_EQ(w->CurrentPage(), w->Step1());

    w->Step1()->SetMethod(ucStep1::kBackup);
    Next();
    EXPECT_EQ(w->PageNumber(), 2);
    EXPECT_EQ(w->CurrentPage(), w->Back1());
}

TEST_F(frmMainTest, EnterPressesTheFocusedButtonOrNext) {
    struct Case {
        const char* name;
        int startPage;
        const char* focus; // object name of the focus widget; "" for none
        int key;
        Qt::KeyboardModifiers modifiers;
        int page;
    } cases[] = {
        {"Return in the welcome text", 0, "rtfWelcome", Qt::Key_Return, Qt::NoModifier, 1},
        {"keypad Enter without focus", 0, "", Qt::Key_Enter, Qt::KeypadModifier, 1},
        {"Return on an option", 1, "optMethod0", Qt::Key_Return, Qt::NoModifier, 2},
        {"Return on Back", 1, "cmdBack", Qt::Key_Return, Qt::NoModifier, 0},
        {"Return on Next", 0, "cmdNext", Qt::Key_Return, Qt::NoModifier, 1},
        {"Ctrl+Return is not Enter", 0, "rtfWelcome", Qt::Key_Return, Qt::ControlModifier, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        frmMain* w = Open();
        for (int i = 0; i < c.startPage; ++i)
            Next();
        QWidget* target = w;
        if (*c.focus) {
            target = w->findChild<QWidget*>(c.focus);
            ASSERT_NE(target, nullptr);
            target->setFocus();
        }
        PressKey(target, c.key, c.modifiers);
        EXPECT_EQ(w->PageNumber(), c.page);
        EXPECT_TRUE(prompter.boxes.empty());
        CloseAllWindows();
    }
}

TEST_F(frmMainTest, ClosingAsksUnlessTheProgramClosesItself) {
    enum class How { CloseBox, Cancel, Escape };
    struct Case {
        const char* name;
        How how;
        bool notAskExit;
        Answer answer; // to the closing question, when asked
        bool stays;
    } cases[] = {
        {"close box, No", How::CloseBox, false, Answer::No, true},
        {"close box, Yes", How::CloseBox, false, Answer::Yes, false},
        {"Cancel, No", How::Cancel, false, Answer::No, true},
        {"Cancel, Yes", How::Cancel, false, Answer::Yes, false},
        {"Escape, No", How::Escape, false, Answer::No, true},
        {"Escape, Yes", How::Escape, false, Answer::Yes, false},
        {"close box, program's own close", How::CloseBox, true, Answer::No, false},
        {"Cancel, program's own close", How::Cancel, true, Answer::No, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prompter.boxes.clear();
        frmMain* w = Open();
        Next(); // on a page past the welcome page, as a user would be
        w->bNotAskExit = c.notAskExit;
        if (!c.notAskExit)
            prompter.ExpectBox(c.answer);
        switch (c.how) {
        case How::CloseBox:
            w->close();
            break;
        case How::Cancel:
            w->cmdCancel()->click();
            break;
        case How::Escape:
            PressKey(w->Step1()->optMethod(0), Qt::Key_Escape);
            break;
        }
        if (c.notAskExit) {
            EXPECT_TRUE(prompter.boxes.empty());
        } else {
            ASSERT_EQ(prompter.boxes.size(), 1u);
            EXPECT_EQ(prompter.boxes[0].text, kCloseQuestion);
            EXPECT_EQ(prompter.boxes[0].buttons, Buttons::YesNo);
            EXPECT_EQ(prompter.boxes[0].icon, Icon::Question);
            EXPECT_EQ(prompter.boxes[0].title, "");
        }
        EXPECT_EQ(StillOpen(), c.stays);
        if (c.stays) {
            EXPECT_EQ(w->PageNumber(), 1);
        }
        CloseAllWindows();
    }
}

TEST_F(frmMainTest, FinishedBackupOffersFinishAndSaveScript) {
    for (bool success : {true, false}) {
        SCOPED_TRACE(success ? "succeeded" : "failed");
        prompter.boxes.clear();
        frmMain* w = Open();
        // As during the run: the three buttons are off until the page finishes.
        w->cmdBack()->setEnabled(false);
        w->cmdNext()->setEnabled(false);
        w->cmdCancel()->setEnabled(false);
        emit w->Back4()->Finish(success);

        EXPECT_EQ(w->cmdNext()->text(), "Finish");
        EXPECT_TRUE(w->cmdNext()->isEnabled());
        EXPECT_TRUE(w->cmdNext()->isDefault());
        EXPECT_EQ(w->cmdCancel()->text(), "Save Script");
        EXPECT_TRUE(w->cmdCancel()->isEnabled());
        EXPECT_FALSE(w->cmdBack()->isEnabled());
        // Cancel was still off when the focus was handed on, so Next keeps it.
        EXPECT_EQ(w->focusWidget(), w->cmdNext());

        // Save Script asks where, from the button and from Escape alike; cancelled,
        // nothing closes. With no identity chosen there is nothing to write, and the
        // wizard stays for another try.
        prompter.dialogs.clear();
        prompter.ExpectSaveFile(std::nullopt);
        prompter.ExpectSaveFile(std::nullopt);
        w->cmdCancel()->click();
        PressKey(w, Qt::Key_Escape);
        ASSERT_EQ(prompter.dialogs.size(), 2u);
        EXPECT_EQ(prompter.dialogs[0].title, "Save as");
        EXPECT_TRUE(prompter.boxes.empty());
        EXPECT_TRUE(StillOpen());
        const std::string script = Dir() + "unsaved.oes";
        prompter.ExpectSaveFile(script);
        prompter.ExpectBox(Answer::OK);
        w->cmdCancel()->click();
        ASSERT_EQ(prompter.boxes.size(), 1u);
        EXPECT_EQ(prompter.boxes[0].text, "Save script file unsuccessfully!       ");
        EXPECT_EQ(prompter.boxes[0].icon, Icon::Critical);
        EXPECT_FALSE(FileExists(script));
        EXPECT_TRUE(StillOpen());
        EXPECT_EQ(w->cmdCancel()->text(), "Save Script");
        CloseAllWindows();
    }
}

TEST_F(frmMainTest, FinishedRestoreOffersOnlyFinish) {
    frmMain* w = Open();
    w->ucRestor3_Finish();
    EXPECT_EQ(w->cmdNext()->text(), "Finish");
    EXPECT_TRUE(w->cmdNext()->isEnabled());
    EXPECT_TRUE(w->cmdNext()->isDefault());
    EXPECT_EQ(w->cmdCancel()->text(), "Cancel");
    EXPECT_FALSE(w->cmdCancel()->isEnabled());
    EXPECT_FALSE(w->cmdBack()->isEnabled());
    EXPECT_EQ(w->focusWidget(), w->cmdNext());
    // Escape answers a disabled Cancel with nothing.
    PressKey(w, Qt::Key_Escape);
    EXPECT_TRUE(prompter.boxes.empty());
    EXPECT_TRUE(StillOpen());
}

TEST_F(frmMainTest, AboutBoxShowsVersionAndLinksAndOkClosesIt) {
    if (FileExists(HelpFilePath()))
        GTEST_SKIP() << "a help file beside the test program would be opened";
    frmMain* w = Open();
    bool seen = false;
    WhenShown<frmAbout>([&](frmAbout* about) {
        seen = true;
        // Closed however the checks end, or exec() would wait for ever.
        struct Ok {
            frmAbout* box;
            ~Ok() { box->cmdOK()->click(); }
        } ok{about};
        EXPECT_TRUE(about->isModal());
        EXPECT_EQ(about->parentWidget(), w);
        EXPECT_NE(about->findChild<QLabel*>("lblProduct"), nullptr);
        EXPECT_EQ(about->findChild<QLabel*>("lblProduct")->text(), "Mailstow");
        EXPECT_EQ(about->findChild<QLabel*>("lblVersion")->text(),
                  "Version: 1.20 (Build 9/12/2004)");
        // Beneath it, the release the program belongs to, as --version names it.
        auto* package = about->findChild<QLabel*>("lblPackageVersion");
        ASSERT_NE(package, nullptr);
        EXPECT_EQ(package->text(), "Package version: " + ProjectVersion());
        EXPECT_TRUE(about->lblHome()->text().contains(QString("href=\"") + kHomePage + "\""));
        EXPECT_TRUE(about->cmdOK()->isDefault());
        EXPECT_EQ(about->cmdOK()->text(), "OK");

        // The help link follows the label's own target; a missing file is reported.
        QRegularExpressionMatch m =
            QRegularExpression("href=\"([^\"]*)\"").match(about->lblHelp()->text());
        ASSERT_TRUE(m.hasMatch());
        prompter.ExpectBox(Answer::OK);
        emit about->lblHelp()->linkActivated(m.captured(1));
        ASSERT_EQ(prompter.boxes.size(), 1u);
        EXPECT_EQ(prompter.boxes[0].text, "File not found");
        EXPECT_EQ(prompter.boxes[0].icon, Icon::Critical);
        EXPECT_TRUE(about->isVisible());
    });
    w->cmdAbout()->click();
    EXPECT_TRUE(seen);
    EXPECT_EQ(VisibleWindow<frmAbout>(), nullptr);
    EXPECT_TRUE(StillOpen());
}

TEST_F(frmMainTest, HelpWithoutAHelpFileShowsNothing) {
    if (FileExists(HelpFilePath()))
        GTEST_SKIP() << "a help file beside the test program would be opened";
    frmMain* w = Open();
    w->cmdHelp()->click();
    EXPECT_TRUE(prompter.boxes.empty());
    EXPECT_TRUE(StillOpen());
    EXPECT_EQ(w->PageNumber(), 0);
}

TEST_F(frmMainTest, CatalogueComesFromTheRegistryGiven) {
    auto store = reg::OpenRegistryStore(Dir() + "other.db");
    DemoProfile profile = BuildDemoProfile(Dir() + "demo", *store);
    ASSERT_FALSE(profile.identities.empty());
    frmMain* w = Open(store.get());
    std::vector<std::string> names;
    for (const auto& identity : profile.identities)
        names.push_back(identity.displayName);
    EXPECT_EQ(w->Catalogue().Identities, names);
    // The default store of this test is empty: the catalogue did not read it.
    frmMain other(prompter, reg::PlatformRegistry());
    EXPECT_EQ(other.Catalogue().Count(), 0);
}

} // namespace
} // namespace mailstow
