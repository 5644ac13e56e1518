/*
 * Drives the auto-backup settings window with clicks, keys and focus moves, then compares its
 * controls, the Run value in the registry and the autostart entry file with what a user should
 * find. Dialogs do not wait for a person: the prompter gets its answers queued before the action
 * that needs them and records what was shown. A Run value shows as set up when it names this
 * program and its autostart entry exists, so the tests prepare the two together or apart.
 * Registry, autostart folder and prompter are shared by the rounds of a loop, which therefore
 * reset them first.
 */
#include "app/gui/frmMain.h"
#include "app/gui/ucStep1.h"
#include "autobackup/autostart.h"
#include "autobackup/gui/frmConfig.h"
#include "autobackup/run_value.h"
#include "gui/GuiFixture.h"
#include "registry/RegistryPrimitives.h"
#include "registry/RegistryRoutines.h"
#include "ui/UpDown.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

namespace mailstow {
namespace {

namespace fs = std::filesystem;

const char* const kSavedQuestion =
    "Save auto-backup settings successfully!        \n\nDo you want to quit Mailstow now ?";

class frmConfigTest : public test::GuiFixture {
  protected:
    static reg::RegistryRoutines RunKey() {
        reg::RegistryRoutines r;
        r.hKey = reg::kHkeyCurrentUser;
        r.KeyRoot = kRunKey;
        return r;
    }
    // The Run value as a text, or nothing when there is none.
    static std::optional<std::string> RunValue() {
        reg::RegistryRoutines r = RunKey();
        if (!r.ValueExists(kRunValueName))
            return std::nullopt;
        return reg::ValueText(r.GetRegistryValue(kRunValueName));
    }
    // Writes the registry value alone, without the autostart entry, to set up states that a save
    // from the window would not leave behind.
    static void PutRunValue(const std::string& text) {
        reg::RegistryRoutines r = RunKey();
        ASSERT_TRUE(r.CreateKey(""));
        ASSERT_TRUE(r.SetRegistryValue(kRunValueName, text, reg::kRegSz));
    }
    // Keys as a keyboard types them: each with its character.
    static void Type(QWidget* target, const QString& text) {
        for (QChar c : text) {
            // Qt's key codes for letters start at Key_A, so 'b' gives Key_A + 1. Digits, the blank
            // and the minus have their character code as key code. Letters outside A to Z would
            // give a wrong key.
            const int key = c.isLetter() ? Qt::Key_A + (c.toUpper().unicode() - 'A') : c.unicode();
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
            QApplication::sendEvent(target, &press);
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
            QApplication::sendEvent(target, &release);
        }
    }
    // The focus moves from the box to the next control, as a click elsewhere moves it.
    static void Leave(frmConfig& config, QLineEdit* box) {
        config.activateWindow();
        // The box must hold the focus first, or moving it away sends no focus-out event, and the
        // cases that type 0 and 500 rest on that event. Events are processed after each step so
        // that both moves really happen.
        box->setFocus();
        QApplication::processEvents();
        config.cmdSave()->setFocus();
        QApplication::processEvents();
    }
    static bool SettingsEnabled(frmConfig& c) {
        return c.txtScript()->isEnabled() && c.cmdBrowse()->isEnabled() &&
               c.optOverwrite(0)->isEnabled() && c.optOverwrite(1)->isEnabled() &&
               c.txtInterval()->isEnabled() && c.VScroll1()->isEnabled();
    }
    // Not the opposite of SettingsEnabled: with some controls on and others off both return false,
    // so a half-switched window fails either check.
    static bool SettingsDisabled(frmConfig& c) {
        return !c.txtScript()->isEnabled() && !c.cmdBrowse()->isEnabled() &&
               !c.optOverwrite(0)->isEnabled() && !c.optOverwrite(1)->isEnabled() &&
               !c.txtInterval()->isEnabled() && !c.VScroll1()->isEnabled();
    }
};

TEST_F(frmConfigTest, WindowHoldsItsControls) {
    frmConfig config(prompter, reg::PlatformRegistry());
    EXPECT_EQ(config.windowTitle(), "Config Auto-backup Script");
    EXPECT_EQ(config.size(), QSize(435, 283));
    EXPECT_EQ(config.minimumSize(), config.maximumSize());
    EXPECT_FALSE(config.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(config.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(config.chkEnable()->text(), "Enabled Auto Backup");
    EXPECT_TRUE(config.txtScript()->isReadOnly());
    EXPECT_EQ(config.cmdBrowse()->text(), "Browse...");
    EXPECT_EQ(config.optOverwrite(1)->text(), "Auto Rename");
    EXPECT_EQ(config.optOverwrite(0)->text(), "Overwrite the existing backup file");
    EXPECT_EQ(config.txtInterval()->maxLength(), 3);
    EXPECT_EQ(config.cmdSave()->text(), "OK");
    EXPECT_TRUE(config.cmdSave()->isDefault());
    EXPECT_EQ(config.cmdCancel()->text(), "Cancel");
    std::vector<std::string> frames, labels;
    // findChildren follows the object tree, so these two lists also pin the order of the controls
    // in it. The positions 1 and 2 taken further down depend on that order.
    for (auto* f : config.findChildren<QGroupBox*>())
        frames.push_back(f->title().toStdString());
    for (auto* l : config.findChildren<QLabel*>())
        labels.push_back(l->text().toStdString());
    EXPECT_EQ(frames, (std::vector<std::string>{"", "Backup file exists", "Setting"}));
    EXPECT_EQ(labels, (std::vector<std::string>{"Script File:", "Auto-backup Interval", "Day(s)"}));
    // Shown before measuring, because a layout may not have placed the controls earlier.
    config.show();
    // The interval's label, box, arrows and unit stand in that order.
    auto* interval = config.findChildren<QLabel*>()[1];
    auto* days = config.findChildren<QLabel*>()[2];
    const int box = config.txtInterval()->mapTo(&config, QPoint(0, 0)).x();
    const int arrows = config.VScroll1()->mapTo(&config, QPoint(0, 0)).x();
    EXPECT_LT(interval->mapTo(&config, QPoint(0, 0)).y(),
              config.txtInterval()->mapTo(&config, QPoint(0, 0)).y());
    EXPECT_LT(box, arrows);
    EXPECT_LT(arrows, days->mapTo(&config, QPoint(0, 0)).x());
    // Escape is Cancel.
    PressKey(&config, Qt::Key_Escape);
    EXPECT_FALSE(config.isVisible());
    EXPECT_EQ(config.result(), QDialog::Rejected);
    EXPECT_FALSE(RunValue());
}

// Each case opens the window on a Run value (or none), acts as the user would and
// looks at the window, the Run value and the autostart entry afterwards.
TEST_F(frmConfigTest, LoadsActsAndSaves) {
    // The Run value has to name this program for the window to load it: a value that names another
    // one is shown as not set up.
    const std::string program = ProgramFilePath();
    const std::string script = Dir() + "My Scripts/Daily Mail.oes";
    const std::string other = Dir() + "Other.oes";
    const std::string quoted = Dir() + "The \"Best\" Scripts/Daily.oes";
    // The script path is not quoted, even with blanks or quotes in it. Without overwrite the text
    // ends in a blank, as in "/S a.oes /I 30 ". The comparison is exact, so that blank counts.
    auto runValue = [&](const std::string& path, const char* days, bool overwrite) {
        return "\"" + program + "\" /S " + path + " /I " + days + " " + (overwrite ? "/O" : "");
    };
    // before and saved set the stage, act plays the user, and the fields after it describe the
    // end. interval is the text in the box and arrows the value kept by the arrows; the two can
    // differ. saved needs a value in before, which is then read without a check.
    struct Case {
        std::string what;
        std::optional<std::string> before; // the Run value the window opens on
        bool saved;                        // written by saving, with its autostart entry
        std::function<void(frmConfig&)> act;
        bool ticked;
        std::string shownScript;
        bool overwrite;
        std::string interval;
        int arrows;
        std::optional<std::string> after;
        bool closed;
        std::vector<std::string> boxes;
    };
    // In the first case the value stays in the registry as it was, though the window shows it as
    // off with the defaults, Auto Rename and 7 days: opening the window alone writes nothing.
    const Case cases[] = {
        {"a Run value without its autostart entry",
         runValue(script, "30", false),
         false,
         {},
         false,
         "",
         false,
         "7",
         7,
         runValue(script, "30", false),
         false,
         {}},
        {"a script path holding quotes, saved again unchanged",
         runValue(quoted, "9", true),
         true,
         [&](frmConfig& c) {
             // The answer is queued before the click, because the question comes up during it.
             // Cancel declines to quit Mailstow; it does not undo the save, and this window closes
             // all the same.
             prompter.ExpectBox(Answer::Cancel);
             c.cmdSave()->click();
         },
         true,
         quoted,
         true,
         "9",
         9,
         runValue(quoted, "9", true),
         true,
         {kSavedQuestion}},
        {"no Run value",
         std::nullopt,
         false,
         {},
         false,
         "",
         false,
         "7",
         7,
         std::nullopt,
         false,
         {}},
        {"Auto Rename for 30 days, the interval last",
         runValue(script, "30", false),
         true,
         {},
         true,
         script,
         false,
         "30",
         30,
         runValue(script, "30", false),
         false,
         {}},
        {"overwrite for 5 days",
         runValue(script, "5", true),
         true,
         {},
         true,
         script,
         true,
         "5",
         5,
         runValue(script, "5", true),
         false,
         {}},
        {"another program",
         "\"/usr/bin/mailstow-other\" /S " + script + " /I 30 /O",
         false,
         {},
         false,
         "",
         false,
         "7",
         7,
         "\"/usr/bin/mailstow-other\" /S " + script + " /I 30 /O",
         false,
         {}},
        {"ticking, then cancelling the file dialog",
         std::nullopt,
         false,
         [&](frmConfig& c) {
             // Ticking asks for a script at once. Without one the tick is taken back and the
             // settings stay disabled.
             prompter.ExpectOpenFile(std::nullopt);
             c.chkEnable()->click();
         },
         false,
         "",
         false,
         "7",
         7,
         std::nullopt,
         false,
         {}},
        {"OK with an empty script path",
         std::nullopt,
         false,
         [&](frmConfig& c) { c.cmdSave()->click(); },
         false,
         "",
         false,
         "7",
         7,
         std::nullopt,
         false,
         {}},
        {"unticking, then OK",
         runValue(script, "30", false),
         true,
         [&](frmConfig& c) {
             // Unticking disables the settings but leaves their values on show. It is OK that
             // removes the Run value and the entry.
             c.chkEnable()->click();
             prompter.ExpectBox(Answer::Cancel);
             c.cmdSave()->click();
         },
         false,
         script,
         false,
         "30",
         30,
         std::nullopt,
         true,
         {kSavedQuestion}},
        {"0 becomes 7",
         runValue(script, "12", false),
         true,
         [&](frmConfig& c) {
             // The typed 0 is corrected when the box loses the focus. The arrows keep the 12 they
             // were loaded with, and so does the Run value, since nothing was saved.
             c.txtInterval()->clear();
             Type(c.txtInterval(), "0");
             Leave(c, c.txtInterval());
         },
         true,
         script,
         false,
         "7",
         12,
         runValue(script, "12", false),
         false,
         {}},
        {"500 becomes 7",
         runValue(script, "12", false),
         true,
         [&](frmConfig& c) {
             c.txtInterval()->clear();
             Type(c.txtInterval(), "500");
             Leave(c, c.txtInterval());
         },
         true,
         script,
         false,
         "7",
         12,
         runValue(script, "12", false),
         false,
         {}},
        {"letters cannot be typed",
         runValue(script, "30", false),
         true,
         [&](frmConfig& c) {
             // Of the six characters a, 1, -, B, 2 and blank, the two digits get in and give "12".
             // The box is not left here, so the others are refused as they are typed.
             c.txtInterval()->clear();
             Type(c.txtInterval(), "a1-B2 ");
         },
         true,
         script,
         false,
         "12",
         30,
         runValue(script, "30", false),
         false,
         {}},
        {"the arrows step their own value, not the typed one",
         runValue(script, "12", false),
         true,
         [&](frmConfig& c) {
             // The arrows start at 12 and go to 13 and 14. The typed 50 does not reach them, so
             // Down makes 13 and writes it into the box over the 50.
             c.VScroll1()->UpArrow()->click();
             c.VScroll1()->UpArrow()->click();
             c.txtInterval()->clear();
             Type(c.txtInterval(), "50");
             c.VScroll1()->DownArrow()->click();
         },
         true,
         script,
         false,
         "13",
         13,
         runValue(script, "12", false),
         false,
         {}},
        {"a new script for 12 days with overwrite",
         runValue(other, "3", false),
         true,
         [&](frmConfig& c) {
             // The saved interval is the 12 from the box; the arrows still hold the 3 they were
             // loaded with.
             prompter.ExpectOpenFile(script);
             c.cmdBrowse()->click();
             c.optOverwrite(0)->click();
             c.txtInterval()->clear();
             Type(c.txtInterval(), "12");
             prompter.ExpectBox(Answer::OK);
             c.cmdSave()->click();
         },
         true,
         script,
         true,
         "12",
         3,
         runValue(script, "12", true),
         true,
         {kSavedQuestion}},
        {"ticking, choosing a script and OK",
         std::nullopt,
         false,
         [&](frmConfig& c) {
             // Nothing but the script is chosen, so the saved value carries the defaults: /I 7 and
             // no /O.
             prompter.ExpectOpenFile(other);
             c.chkEnable()->click();
             EXPECT_TRUE(SettingsEnabled(c));
             prompter.ExpectBox(Answer::Cancel);
             c.cmdSave()->click();
         },
         true,
         other,
         false,
         "7",
         7,
         runValue(other, "7", false),
         true,
         {kSavedQuestion}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one registry and one autostart folder. The entry has to go along with
        // the value: the third case expects none right after the second has saved one.
        DeleteRunValue(reg::PlatformRegistry());
        if (c.saved) {
            // Written the way the window writes it, so the autostart entry is there too.
            const auto loaded = ReadRunValueText(*c.before, program);
            ASSERT_TRUE(WriteRunValue(reg::PlatformRegistry(), program, loaded.script,
                                      loaded.interval, loaded.overwrite));
            ASSERT_TRUE(fs::exists(AutostartEntryFile()));
        } else if (c.before) {
            PutRunValue(*c.before);
        }
        prompter.boxes.clear();
        prompter.dialogs.clear();
        frmConfig config(prompter, reg::PlatformRegistry());
        config.show();
        if (c.act)
            c.act(config);
        EXPECT_EQ(config.chkEnable()->isChecked(), c.ticked);
        EXPECT_TRUE(c.ticked ? SettingsEnabled(config) : SettingsDisabled(config));
        EXPECT_EQ(config.txtScript()->text().toStdString(), c.shownScript);
        EXPECT_EQ(config.optOverwrite(0)->isChecked(), c.overwrite);
        EXPECT_EQ(config.optOverwrite(1)->isChecked(), !c.overwrite);
        EXPECT_EQ(config.txtInterval()->text().toStdString(), c.interval);
        EXPECT_EQ(config.VScroll1()->Value(), c.arrows);
        EXPECT_EQ(RunValue(), c.after);
        const bool entry = fs::exists(AutostartEntryFile());
        // An entry is expected where a save took place, before or during the case, and a value is
        // left. Unticking leaves no value and so no entry; the value of another program was never
        // saved here and so has none either.
        EXPECT_EQ(entry, (c.closed || c.saved) && c.after.has_value());
        EXPECT_EQ(!config.isVisible(), c.closed);
        EXPECT_EQ(prompter.Texts(), c.boxes);
        for (const auto& box : prompter.boxes) {
            EXPECT_EQ(box.buttons, Buttons::OKCancel);
            EXPECT_EQ(box.icon, Icon::Question);
        }
        for (const FileDialog& d : prompter.dialogs) {
            EXPECT_EQ(d.title, "Open");
            EXPECT_EQ(d.filter, "Script Files(*.oes)|*.oes");
            EXPECT_EQ(d.defaultExt, "oes");
        }
        // An answer still waiting would mean that an expected dialog never came up.
        EXPECT_EQ(prompter.PendingAnswers(), 0u);
        if (entry) {
            std::string out;
            EXPECT_EQ(test::RunCommand("desktop-file-validate " +
                                           test::Quote(AutostartEntryFile()) + " 2>&1",
                                       &out),
                      0)
                << out;
        }
    }
}

// With a plain file where the autostart folder should be, no entry can be written:
// OK says so, the Run value stays as it was, and the window stays for Cancel.
TEST_F(frmConfigTest, AnEntryThatCannotBeWrittenIsToldAndChangesNothing) {
    const std::string program = ProgramFilePath();
    const std::string script = WriteFile("daily.oes", "x");
    const std::string other = WriteFile("other.oes", "x");
    const std::string folder = fs::path(AutostartEntryFile()).parent_path().string();
    for (bool before : {false, true}) {
        SCOPED_TRACE(before ? "over an earlier setting" : "a first setting");
        DeleteRunValue(reg::PlatformRegistry());
        fs::remove_all(folder);
        std::optional<std::string> was;
        if (before) {
            // The earlier setting is written in full first and then loses its folder, so a value
            // without an entry remains. The text kept in was, with its 3 days, must survive the
            // failed save.
            ASSERT_TRUE(WriteRunValue(reg::PlatformRegistry(), program, other, "3", false));
            was = RunValue();
            fs::remove_all(folder);
        }
        // The parent must exist for the stream to create the plain file. The stream lives in a
        // block of its own, so it is closed before the file is checked.
        fs::create_directories(fs::path(folder).parent_path());
        { std::ofstream(folder) << "in the way"; }
        ASSERT_TRUE(fs::is_regular_file(folder));
        prompter.boxes.clear();
        frmConfig config(prompter, reg::PlatformRegistry());
        config.show();
        // A Run value whose entry is gone does not show as set up.
        EXPECT_FALSE(config.chkEnable()->isChecked());
        prompter.ExpectOpenFile(script);
        config.chkEnable()->click();
        prompter.ExpectBox(Answer::OK);
        config.cmdSave()->click();
        ASSERT_EQ(prompter.boxes.size(), 1u);
        // A single box with this icon shows that the question about quitting was not asked after
        // the failure.
        EXPECT_EQ(prompter.boxes[0].icon, Icon::Critical);
        EXPECT_NE(prompter.boxes[0].text.find(AutostartEntryFile()), std::string::npos)
            << prompter.boxes[0].text;
        EXPECT_TRUE(config.isVisible());
        EXPECT_EQ(RunValue(), was);
        EXPECT_FALSE(fs::exists(AutostartEntryFile()));
        fs::remove(folder);
    }
}

// The interval's arrows take the keyboard focus after the box, and Up and Down
// step them as a click on an arrow does.
TEST_F(frmConfigTest, TheArrowsTakeTheKeyboard) {
    const std::string script = WriteFile("daily.oes", "x");
    frmConfig config(prompter, reg::PlatformRegistry());
    config.show();
    config.activateWindow();
    prompter.ExpectOpenFile(script);
    // The settings must be enabled first, since a disabled control takes no keyboard focus.
    config.chkEnable()->click();
    config.txtInterval()->setFocus();
    PressKey(config.txtInterval(), Qt::Key_Tab);
    EXPECT_EQ(config.focusWidget(), config.VScroll1());
    PressKey(config.focusWidget(), Qt::Key_Up);
    PressKey(config.focusWidget(), Qt::Key_Up);
    PressKey(config.focusWidget(), Qt::Key_Down);
    // From the default 7 the keys give 8, 9 and 8 again, and the box follows the arrows.
    EXPECT_EQ(config.VScroll1()->Value(), 8);
    EXPECT_EQ(config.txtInterval()->text(), "8");
    PressKey(config.focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(config.focusWidget(), config.cmdSave());
    // The window shows the wizard's icon.
    frmMain wizard(prompter, reg::PlatformRegistry());
    frmConfig owned(prompter, reg::PlatformRegistry(), &wizard);
    // Two empty icons would have equal keys too, so the wizard's own icon is checked first. Equal
    // keys then mean the same icon.
    EXPECT_FALSE(wizard.windowIcon().isNull());
    EXPECT_EQ(owned.windowIcon().cacheKey(), wizard.windowIcon().cacheKey());
}

// OK asks whether to quit: OK closes the wizard too, without its closing question;
// Cancel leaves the wizard on its task choice.
TEST_F(frmConfigTest, OkFromTheWizardQuitsOrStays) {
    const std::string script = WriteFile("daily.oes", "x");
    for (Answer answer : {Answer::Cancel, Answer::OK}) {
        SCOPED_TRACE(answer == Answer::OK ? "quit" : "stay");
        DeleteRunValue(reg::PlatformRegistry());
        prompter.boxes.clear();
        // The wizard is deleted on closing, and the QPointer turns null then, so the checks below
        // can ask for it without touching freed memory.
        QPointer<frmMain> w = new frmMain(prompter, reg::PlatformRegistry());
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->show();
        w->cmdNext()->click();
        w->Step1()->SetMethod(ucStep1::kConfig);
        // Set up before the click on Next that opens the settings window, because the callback has
        // to be waiting when the window appears.
        WhenShown<frmConfig>([&](frmConfig* config) {
            prompter.ExpectOpenFile(script);
            config->chkEnable()->click();
            prompter.ExpectBox(answer);
            config->cmdSave()->click();
        });
        w->cmdNext()->click();
        // Deletion on closing is deferred to the event loop. The test runs none at this point, so
        // the pending deletions are carried out by hand.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Only the settings question: the closing question would fail the test.
        EXPECT_EQ(prompter.Texts(), (std::vector<std::string>{kSavedQuestion}));
        // The settings must be kept whichever way the question is answered, since it decides about
        // quitting and not about saving.
        EXPECT_TRUE(RunValue().has_value());
        if (answer == Answer::OK) {
            EXPECT_TRUE(w.isNull() || !w->isVisible());
        } else {
            ASSERT_FALSE(w.isNull());
            EXPECT_TRUE(w->isVisible());
            EXPECT_EQ(w->PageNumber(), 1);
        }
        CloseAllWindows();
    }
}

} // namespace
} // namespace mailstow
