#include "app/gui/frmMain.h"
#include "app/gui/ucStep1.h"
#include "backup/gui/ucBack1.h"
#include "backup/gui/ucBack2.h"
#include "backup/gui/ucBack4.h"
#include "environment/DemoProfile.h"
#include "environment/gui/ucBack3.h"
#include "gui/GuiFixture.h"
#include "registry/store/RegistryStore.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <string>
#include <vector>

namespace mailstow {
namespace {

// The wizard driven by its Next button, as a user backs up the demo user kept in a
// store of the test's own, which the window is given.
class frmMainBackupTest : public test::GuiFixture {};

TEST_F(frmMainBackupTest, NextRunsTheWholeBackupAndFinishCloses) {
    auto store = reg::OpenRegistryStore(Dir() + "demo.db");
    const DemoProfile profile = BuildDemoProfile(Dir() + "demo", store.get());
    const std::string archive = Dir() + "demo.msb";
    const std::string password = "demo1234";

    QPointer<frmMain> w = new frmMain(prompter, store.get());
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
    EXPECT_EQ(w->Back4()->findChild<QLabel*>("lblPath")->text().toStdString(), archive);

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

} // namespace
} // namespace mailstow
