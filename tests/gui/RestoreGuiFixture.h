#pragma once

#include "environment/DemoProfile.h"
#include "gui/GuiFixture.h"
#include "restore/RestoreFixture.h"

#include <QObject>
#include <QTimer>

#include <deque>
#include <optional>
#include <string>

namespace mailstow::test {

// The GUI fixture's helpers for a fixture that cannot derive from it.
struct Gui : GuiFixture {
    using GuiFixture::App;
    using GuiFixture::PressKey;
    using GuiFixture::VisibleWindow;
    using GuiFixture::WhenShown;
};

// Answers the password prompt as a user does, each time it shows while a modal loop
// waits on it: types the next text and presses OK, or presses Cancel for nothing. A
// prompt nobody expected fails the test and is cancelled.
class PasswordAnswers : public QObject {
  public:
    void Expect(std::optional<std::string> typed);
    size_t Pending() const { return answers_.size(); }
    // Prompts answered so far, counting each press of OK or Cancel.
    int presses = 0;

  private:
    void Answer();

    QTimer timer_;
    std::deque<std::optional<std::string>> answers_;
};

// Restore pages over archives, identities and registry data of the test's own: the
// restore tests' fixture, with the GUI tests' application and window clean-up.
class RestoreGuiFixture : public RestoreFixture {
  protected:
    static void SetUpTestSuite() { Gui::App(); }
    void TearDown() override;

    // Deletes every window that is left. A window may own another top-level one, such
    // as a drop-down list's popup, which goes with it: each is looked at only while it
    // still exists.
    static void CloseWindows();

    // The demo user in the test's store, its identities with Outlook Express data
    // backed up by the backup engine into zip.
    DemoProfile DemoBackup(const std::string& zip, const std::string& password,
                           const std::string& comment);
    // Drops what a backup of the demo user holds: its registry items, store files,
    // signature files and address book.
    void RemoveBackedUp(const DemoProfile& demo);

    PasswordAnswers passwords;
};

} // namespace mailstow::test
