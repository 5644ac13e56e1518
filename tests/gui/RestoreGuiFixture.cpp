#include "gui/RestoreGuiFixture.h"

#include "backup/BackupEngine.h"
#include "environment/cProcessItem.h"
#include "registry/RegistryPrimitives.h"
#include "restore/gui/frmPassword.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <filesystem>
#include <vector>

namespace mailstow::test {

namespace fs = std::filesystem;

void PasswordAnswers::Expect(std::optional<std::string> typed) {
    answers_.push_back(std::move(typed));
    if (!timer_.isActive()) {
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, &PasswordAnswers::Answer, Qt::UniqueConnection);
        timer_.start();
    }
}

void PasswordAnswers::Answer() {
    auto* prompt = Gui::VisibleWindow<restore::frmPassword>();
    if (!prompt)
        return;
    ++presses;
    if (answers_.empty()) {
        ADD_FAILURE() << "unexpected password prompt";
        prompt->cmdCancel()->click();
        return;
    }
    std::optional<std::string> typed = answers_.front();
    answers_.pop_front();
    if (!typed) {
        prompt->cmdCancel()->click();
        return;
    }
    prompt->txtPassword()->setText(QString::fromStdString(*typed));
    prompt->cmdOK()->click();
}

void RestoreGuiFixture::CloseWindows() {
    std::vector<QPointer<QWidget>> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
        windows.emplace_back(w);
    for (QPointer<QWidget>& w : windows)
        if (w && !w->parent())
            delete w.data();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void RestoreGuiFixture::TearDown() {
    CloseWindows();
    RestoreFixture::TearDown();
}

DemoProfile RestoreGuiFixture::DemoBackup(const std::string& zip, const std::string& password,
                                          const std::string& comment) {
    DemoProfile demo = BuildDemoProfile(Dir() + "demo", reg::PlatformRegistry());
    cProcessItem catalogue;
    catalogue.SelectIdentity.assign(catalogue.Count(), false);
    long chosen = 0;
    for (const DemoIdentity& id : demo.identities) {
        if (!id.hasMail)
            continue;
        catalogue.SelectIdentity[catalogue.FindByKey(id.keyName) - 1] = true;
        ++chosen;
    }
    backup::BackupEngine engine(catalogue, prompter, reg::PlatformRegistry());
    engine.SetTotalItem(chosen);
    engine.SetZipFileName(zip);
    engine.SetPassword(password);
    engine.SetComment(comment);
    EXPECT_TRUE(engine.StartBackup());
    return demo;
}

void RestoreGuiFixture::RemoveBackedUp(const DemoProfile& demo) {
    for (const DemoIdentity& id : demo.identities) {
        for (const char* tail :
             {"Internet Account Manager", "Outlook Express\\5.0\\Rules",
              "Outlook Express\\5.0\\Block Senders", "Outlook Express\\5.0\\Signatures"})
            DeleteTree(reg::kHkeyCurrentUser,
                       "Identities\\" + id.keyName + "\\Software\\Microsoft\\" + tail);
        for (const std::string& f : id.storeFiles)
            fs::remove(id.storeFolder + f);
        for (const std::string& f : id.signatureFiles)
            fs::remove(f);
    }
    DeleteTree(reg::kHkeyCurrentUser, "Software\\Microsoft\\Internet Account Manager");
    DeleteTree(reg::kHkeyCurrentUser, "Software\\Microsoft\\MessengerService");
    fs::remove(demo.addressBook);
}

} // namespace mailstow::test
