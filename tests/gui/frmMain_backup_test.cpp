#include "app/gui/frmAbout.h"
#include "app/gui/frmMain.h"
#include "app/gui/ucStep1.h"
#include "backup/gui/ucBack1.h"
#include "backup/gui/ucBack2.h"
#include "backup/gui/ucBack4.h"
#include "environment/DemoProfile.h"
#include "environment/gui/ucBack3.h"
#include "gui/GuiFixture.h"
#include "registry/RegistryPrimitives.h"
#include "registry/store/RegistryStore.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>

#include <string>
#include <vector>

namespace mailstow {
namespace {

// The wizard driven by its Next button, as a user backs up the demo user kept in a
// store of the test's own, which the window is given.
class frmMainBackupTest : public test::GuiFixture {};

TEST_F(frmMainBackupTest, NextRunsTheWholeBackupAndFinishCloses) {
    auto store = reg::OpenRegistryStore(Dir() + "demo.db");
    const DemoProfile profile = BuildDemoProfile(Dir() + "demo", *store);
    const std::string archive = Dir() + "demo.msb";
    const std::string password = "demo1234";

    QPointer<frmMain> w = new frmMain(prompter, *store);
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->show();
    std::vector<bool> finish;
    QObject::connect(w->Back4(), &backup::ucBack4::Finish, [&](bool b) { finish.push_back(b); });
    auto next = [&] { w->cmdNext()->click(); };

    next();
    w->Step1()->SetMethod(ucStep1::kBackup);
    next();
    ASSERT_EQ(w->PageNumber(), 2);
    // Only the identities that have Outlook Express data: the others would stop Next.
    w->Back1()->ClearSelection();
    std::string storeFile;
    for (const DemoIdentity& id : profile.identities) {
        if (!id.hasMail)
            continue;
        ASSERT_TRUE(w->Back1()->SelectItem(id.displayName, "1,1,1,1,1,1")) << id.displayName;
        if (storeFile.empty() && !id.storeFiles.empty())
            storeFile = id.storeFiles.front();
    }
    ASSERT_FALSE(storeFile.empty());
    next();
    ASSERT_EQ(w->PageNumber(), 3);
    w->Back2()->SetZipFileName(archive);
    w->Back2()->SetPassword(password);
    w->Back2()->SetComment("demo");
    next();
    ASSERT_EQ(w->PageNumber(), 4);
    // Outlook Express and Messenger are not running here.
    w->Back3()->SetOEvalue(true);
    w->Back3()->SetMessengerValue(true);
    next();
    ASSERT_EQ(w->PageNumber(), 5);
    EXPECT_EQ(w->Back4()->findChild<QLabel*>("lblState")->text(), "Ready to Back up");
    next();

    EXPECT_EQ(w->PageNumber(), 6);
    ASSERT_EQ(finish.size(), 1u);
    EXPECT_TRUE(finish[0]);
    EXPECT_TRUE(prompter.boxes.empty()) << prompter.Texts().front();
    EXPECT_EQ(w->cmdNext()->text(), "Finish");
    EXPECT_EQ(w->Back4()->findChild<QTextEdit*>("lblPath")->toPlainText().toStdString(), archive);

    // Info-ZIP tests every member with the password, and the store files came from
    // the registry the window was given.
    std::string out;
    EXPECT_EQ(test::RunCommand("unzip -t -P " + test::Quote(password) + " " + test::Quote(archive) +
                                   " 2>&1",
                               &out),
              0)
        << out;
    EXPECT_NE(out.find(storeFile), std::string::npos) << out;

    // Finish closes the window without the closing question: the prompter fails the
    // test on a box nobody expected.
    next();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.isNull() || !w->isVisible());
    EXPECT_TRUE(prompter.boxes.empty());
    CloseAllWindows();
}

// While the backup runs the keyboard reaches a control, About opens without holding
// the engine up, and the close box says why the window stays.
TEST_F(frmMainBackupTest, DuringTheRunKeysAboutAndTheCloseBoxAnswer) {
    // The engine yields to the message loop, as the program's prompter makes it.
    struct Looping : test::ScriptedPrompter {
        void Yield() override {
            ScriptedPrompter::Yield();
            QCoreApplication::processEvents();
        }
    } looping;
    auto store = reg::OpenRegistryStore(Dir() + "demo.db");
    const DemoProfile profile = BuildDemoProfile(Dir() + "demo", *store);
    QPointer<frmMain> w = new frmMain(looping, *store);
    w->setAttribute(Qt::WA_DeleteOnClose);
    w->show();
    std::vector<bool> finish;
    bool aboutAtFinish = false;
    QObject::connect(w->Back4(), &backup::ucBack4::Finish, [&](bool b) {
        finish.push_back(b);
        aboutAtFinish = VisibleWindow<frmAbout>() != nullptr;
    });
    auto next = [&] { w->cmdNext()->click(); };
    next();
    w->Step1()->SetMethod(ucStep1::kBackup);
    next();
    w->Back1()->ClearSelection();
    for (const DemoIdentity& id : profile.identities) {
        if (id.hasMail) {
            ASSERT_TRUE(w->Back1()->SelectItem(id.displayName, "1,1,1,1,1,1"));
        }
    }
    next();
    w->Back2()->SetZipFileName(Dir() + "demo.msw");
    next();
    w->Back3()->SetOEvalue(true);
    w->Back3()->SetMessengerValue(true);
    next();
    ASSERT_EQ(w->PageNumber(), 5);

    // The engine's state, watched at every turn of the message loop. A modal loop
    // inside the engine's yield would turn it for ever with nothing changing: the
    // watch closes the box then, and the engine never ran under it.
    auto* bar = w->Back4()->findChild<QProgressBar*>("pbProgress");
    ASSERT_NE(bar, nullptr);
    bool ranUnderAbout = false;
    int still = 0, last = -1;
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        frmAbout* about = VisibleWindow<frmAbout>();
        if (!about)
            return;
        if (last >= 0 && bar->value() != last)
            ranUnderAbout = true;
        still = bar->value() == last ? still + 1 : 0;
        last = bar->value();
        if (still > 20000)
            about->close();
    });
    QWidget* focus = nullptr;
    QMessageBox* notice = nullptr;
    QTimer::singleShot(0, [&] {
        focus = w->focusWidget();
        w->close();
        notice = VisibleWindow<QMessageBox>();
        watch.start();
        w->cmdAbout()->click();
    });
    next();
    watch.stop();

    ASSERT_EQ(finish.size(), 1u);
    EXPECT_TRUE(finish[0]);
    ASSERT_FALSE(w.isNull());
    EXPECT_EQ(focus, w->cmdAbout());
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text().toStdString(),
              "The backup is still running and cannot be stopped part way.\n\n"
              "Mailstow can be closed when it has finished.");
    EXPECT_TRUE(ranUnderAbout);
    EXPECT_TRUE(aboutAtFinish);
    EXPECT_TRUE(looping.boxes.empty());
    CloseAllWindows();
}

} // namespace
} // namespace mailstow
