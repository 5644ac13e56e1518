#include "app/gui/frmMain.h"
#include "app/modCheckOE.h"
#include "gui/GuiFixture.h"
#include "registry/store/RegistryStore.h"
#include "support/Descriptors.h"
#include "ui/QtPrompter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include <QDialog>
#include <QEventLoop>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>

namespace mailstow {
namespace {

TEST(QtPrompterFilter, WindowsFiltersBecomeQtFilters) {
    struct Case {
        const char* windows;
        const char* qt;
    } cases[] = {
        {"Backup Files (*.msw)|*.msw|All Files (*.*)|*.*", "Backup Files (*.msw);;All Files (*)"},
        {"Auto-Backup Script|*.oes", "Auto-Backup Script (*.oes)"},
        {"Pictures (*.bmp;*.jpg)|*.bmp;*.jpg", "Pictures (*.bmp *.jpg)"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QtPrompter::QtFilter(c.windows).toStdString(), c.qt) << c.windows;
}

using QtPrompterTest = test::GuiFixture;

TEST_F(QtPrompterTest, BusyCursorAndYields) {
    QtPrompter qt;
    qt.SetBusy(true);
    qt.SetBusy(true);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    qt.SetBusy(false);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    bool ran = false;
    QTimer::singleShot(0, [&] { ran = true; });
    qt.Pause(20);
    EXPECT_TRUE(ran);
    ran = false;
    QMetaObject::invokeMethod(
        &App(), [&] { ran = true; }, Qt::QueuedConnection);
    qt.Yield();
    EXPECT_TRUE(ran);
}

TEST_F(QtPrompterTest, MessageBoxReturnsTheButtonPressed) {
    QtPrompter qt;
    struct Case {
        Buttons buttons;
        QMessageBox::StandardButton press;
        Answer answer;
    } cases[] = {
        {Buttons::OK, QMessageBox::Ok, Answer::OK},
        {Buttons::YesNo, QMessageBox::No, Answer::No},
        {Buttons::OKCancel, QMessageBox::Cancel, Answer::Cancel},
        {Buttons::RetryCancel, QMessageBox::Retry, Answer::Retry},
    };
    for (const auto& c : cases) {
        QString title;
        QTimer::singleShot(0, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                    title = box->windowTitle();
                    box->button(c.press)->click();
                }
        });
        EXPECT_EQ(qt.MessageBox("Text", c.buttons, Icon::Question), c.answer);
        EXPECT_EQ(title.toStdString(), "Mailstow");
    }
}

// A long list of files goes into the box's scrollable detail area, shown open, and
// the box stays on the screen; a plain box has no such area.
TEST_F(QtPrompterTest, ALongListScrollsBeneathAShortSummary) {
    QtPrompter qt;
    std::string list;
    for (int i = 0; i < 69; ++i)
        list +=
            (i ? "\n" : "") + std::string("/home/ann/.wine/OE/Folder") + std::to_string(i) + ".dbx";
    struct Seen {
        QString text, detail;
        int height = 0;
        bool detailShown = false;
    };
    auto look = [](Seen& seen) {
        QTimer::singleShot(0, [&seen] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                    seen.text = box->text();
                    seen.detail = box->detailedText();
                    seen.height = box->sizeHint().height();
                    for (auto* edit : box->findChildren<QTextEdit*>())
                        seen.detailShown = seen.detailShown || edit->isVisible();
                    box->button(QMessageBox::Ok)->click();
                }
        });
    };
    Seen detailed;
    look(detailed);
    EXPECT_EQ(qt.DetailBox("69 files could not be written.", list, Buttons::OK, Icon::Critical),
              Answer::OK);
    EXPECT_EQ(detailed.text, "69 files could not be written.");
    EXPECT_EQ(detailed.detail.toStdString(), list);
    EXPECT_TRUE(detailed.detailShown);
    EXPECT_LT(detailed.height, 700);

    Seen plain;
    look(plain);
    EXPECT_EQ(qt.MessageBox("Text", Buttons::OK, Icon::Critical), Answer::OK);
    EXPECT_EQ(plain.text, "Text");
    EXPECT_TRUE(plain.detail.isEmpty());
    EXPECT_FALSE(plain.detailShown);
}

// Boxes and file dialogs belong to the window they are about, the top modal dialog
// or else the wizard, so that a window manager keeps them in front of it.
TEST_F(QtPrompterTest, BoxesAndDialogsBelongToTheWindowOnTop) {
    QtPrompter qt;
    ASSERT_EQ(Main("", qt, test::PlatformSource()), StartOutcome::WindowShown);
    frmMain* wizard = VisibleWindow<frmMain>();
    ASSERT_NE(wizard, nullptr);
    wizard->bNotAskExit = true;
    QWidget* owner = nullptr;
    auto answer = [&] {
        owner = nullptr;
        QTimer::singleShot(0, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (!w->isVisible())
                    continue;
                if (auto* box = qobject_cast<QMessageBox*>(w)) {
                    owner = box->parentWidget();
                    box->button(QMessageBox::Ok)->click();
                } else if (auto* files = qobject_cast<QFileDialog*>(w)) {
                    owner = files->parentWidget();
                    files->reject();
                }
            }
        });
    };
    answer();
    qt.MessageBox("Text", Buttons::OK, Icon::Information);
    EXPECT_EQ(owner, wizard);
    answer();
    EXPECT_FALSE(qt.OpenFile(FileDialog{}));
    EXPECT_EQ(owner, wizard);
    QDialog dialog(wizard);
    QWidget* overDialog = nullptr;
    QTimer::singleShot(0, [&] {
        answer();
        qt.MessageBox("Text", Buttons::OK, Icon::Information);
        overDialog = owner;
        dialog.accept();
    });
    dialog.exec();
    EXPECT_EQ(overDialog, &dialog);
    // A window that is not shown (a silent run's) owns nothing.
    wizard->hide();
    answer();
    qt.MessageBox("Text", Buttons::OK, Icon::Information);
    EXPECT_EQ(owner, nullptr);
}

TEST_F(QtPrompterTest, EnterPressesTheDefaultButtonAskedFor) {
    QtPrompter qt;
    struct Case {
        Buttons buttons;
        DefaultButton defaultButton;
        Answer answer;
    } cases[] = {
        {Buttons::YesNo, DefaultButton::First, Answer::Yes},
        {Buttons::YesNo, DefaultButton::Second, Answer::No},
        {Buttons::OKCancel, DefaultButton::Second, Answer::Cancel},
        {Buttons::YesNoCancel, DefaultButton::Third, Answer::Cancel},
        {Buttons::YesNoCancel, DefaultButton::Second, Answer::No},
        // A position the box does not have: its first button.
        {Buttons::OK, DefaultButton::Third, Answer::OK},
    };
    for (const auto& c : cases) {
        QTimer::singleShot(0, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                    QApplication::sendEvent(box, &enter);
                }
        });
        EXPECT_EQ(qt.MessageBox("Text", c.buttons, Icon::Question, {}, c.defaultButton), c.answer)
            << static_cast<int>(c.buttons) << " " << static_cast<int>(c.defaultButton);
    }
}

// An engine's run under the wizard's prompter: between yields one connection serves
// the registry store, but each yield, and each pass of any event loop, closes it
// first, so that the window's code opening and closing the store's files (a file
// dialog on their folder) and another process writing meanwhile cost it nothing.
TEST_F(QtPrompterTest, TheRegistryStoreHoldsNoConnectionAcrossTheEventLoop) {
    QtPrompter qt;
    const std::string path = Dir() + "registry.db";
    auto store = reg::OpenRegistryStore(path);
    auto set = [&](const std::string& name) {
        reg::RegKey k;
        if (store->CreateKey(reg::kHkeyCurrentUser, "Run", reg::kKeyAllAccess, &k) !=
            reg::kErrorSuccess)
            return false;
        bool ok = store->SetValue(
                      k, name, reg::kRegSz, reinterpret_cast<const std::uint8_t*>(name.c_str()),
                      static_cast<std::uint32_t>(name.size() + 1)) == reg::kErrorSuccess;
        store->CloseKey(k);
        return ok;
    };
    auto python = [&](const std::string& code) {
        return test::RunCommand("python3 -c " + test::Quote("import sqlite3\nc = sqlite3.connect(" +
                                                            test::Quote(path) + ")\n" + code));
    };
    auto otherCode = [&] {
        int held = test::DescriptorsOn(path);
        for (const char* suffix : {"", "-wal", "-shm"})
            if (int fd = ::open((path + suffix).c_str(), O_RDONLY | O_CLOEXEC); fd >= 0)
                ::close(fd);
        // The last connection to close folds the log in and deletes it.
        EXPECT_EQ(python("c.execute(\"INSERT INTO vals(key, name, fold, type, data) SELECT id, "
                         "CAST('child' AS BLOB), X'004300480049004C0044', 1, X'6300' FROM "
                         "keys WHERE name = CAST('Run' AS BLOB)\")\nc.commit()\nc.close()"),
                  0);
        return held;
    };

    ASSERT_TRUE(set("before"));
    EXPECT_GT(test::DescriptorsOn(path), 0);
    int duringYield = -1;
    QMetaObject::invokeMethod(
        &App(), [&] { duringYield = otherCode(); }, Qt::QueuedConnection);
    qt.Yield();
    EXPECT_EQ(duringYield, 0);
    ASSERT_TRUE(set("after"));
    EXPECT_GT(test::DescriptorsOn(path), 0);

    // An event loop of the window's own, as a page's dialog runs.
    int duringLoop = -1;
    QEventLoop loop;
    QTimer::singleShot(0, [&] {
        duringLoop = test::DescriptorsOn(path);
        loop.quit();
    });
    loop.exec();
    EXPECT_EQ(duringLoop, 0);

    const std::string allThree =
        "n = c.execute(\"SELECT count(*) FROM vals WHERE name IN (CAST('before' AS BLOB), "
        "CAST('child' AS BLOB), CAST('after' AS BLOB))\").fetchone()[0]\n"
        "raise SystemExit(0 if n == 3 else 1)";
    EXPECT_EQ(python(allThree), 0);
    store.reset();
    EXPECT_EQ(python(allThree), 0);
}

} // namespace
} // namespace mailstow
