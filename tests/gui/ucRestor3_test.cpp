#include "gui/RestoreGuiFixture.h"
#include "registry/RegistryPrimitives.h"
#include "restore/clsRestore.h"
#include "restore/gui/ucRestor3.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace mailstow::restore {
namespace {

namespace fs = std::filesystem;

// Looks at the page each time the engine lets the message loop run, as a user sees
// it then.
class WatchingPrompter : public test::ScriptedPrompter {
  public:
    void Yield() override {
        ScriptedPrompter::Yield();
        if (watch)
            watch();
    }
    std::function<void()> watch;
};

// What the progress frame shows: the identity, each mark's picture and which
// captions are bold.
struct Look {
    std::string identity;
    std::vector<std::string> marks;
    std::vector<bool> bold;
    bool operator==(const Look&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Look& look) {
    out << look.identity << ":";
    for (size_t i = 0; i < look.marks.size(); ++i)
        out << " " << look.marks[i] << (look.bold[i] ? "*" : "");
    return out;
}

// The restore page over a plan and archive of the test's own, into two identities
// whose store folders lie in the scratch folder.
class Restor3Test : public test::RestoreGuiFixture {
  protected:
    void SetUp() override {
        RestoreGuiFixture::SetUp();
        work = Dir() + "work/";
        fs::create_directories(work);
        AddIdentity("{B}", "Target", Dir() + "store/{B}");
        AddIdentity("{D}", "Second", Dir() + "store/{D}");
        page = new ucRestor3(plan, watcher, reg::PlatformRegistry());
        page->show();
        QObject::connect(page, &ucRestor3::Finish, [this] { ++finished; });
    }
    void Row(const std::string& idList, const std::string& toId, const std::string& toName,
             const std::string& flags) {
        plan.AddItemData("n", idList, "1,1,1,1,1,1", "True", toId, toName, flags);
    }
    void Run(const std::string& zip) {
        page->SetZipFileName(zip);
        page->SetTempFolder(work);
        page->StartRestore();
        EXPECT_EQ(finished, 1);
    }
    Look Now() const {
        Look look{page->lblID()->text().toStdString(), {}, {}};
        for (int i = 0; i < kRestoreStepCount; ++i) {
            look.marks.push_back(page->imgStep(i)->property("picture").toString().toStdString());
            look.bold.push_back(page->lblStep(i)->font().bold());
        }
        return look;
    }
    bool Shown(const char* frame) const { return page->findChild<QWidget*>(frame)->isVisible(); }

    void ExpectReady() const {
        EXPECT_EQ(page->lblState()->text(), "Ready to Restore");
        EXPECT_EQ(Now(), (Look{"", {"waiting", "waiting", "waiting"}, {false, false, false}}));
        EXPECT_EQ(page->pbProgress()->value(), 0);
        EXPECT_TRUE(Shown("fmeStep0"));
        EXPECT_FALSE(Shown("fmeStep1"));
        EXPECT_FALSE(page->findChild<QTimer*>("tmrAnimation")->isActive());
    }

    WatchingPrompter watcher;
    clsRestore plan;
    std::string work;
    ucRestor3* page = nullptr;
    int finished = 0;
};

TEST_F(Restor3Test, FirstLookIsReadyToRestore) {
    ExpectReady();
    EXPECT_TRUE(page->lblState()->font().bold());
    EXPECT_EQ(page->findChild<QLabel*>("lblRestoring")->text(), "Restoring identity: ");
    EXPECT_TRUE(page->lblID()->font().bold());
    EXPECT_EQ(page->lblStep(0)->text(), "Extracting data...");
    EXPECT_EQ(page->lblStep(1)->text(), "Restoring Registry data...");
    EXPECT_EQ(page->lblStep(2)->text(), "Restoring Outlook Express Data Files...");
    EXPECT_EQ(page->findChild<QGroupBox*>("fmeProcessing")->title(), "Processing");
    EXPECT_EQ(page->pbProgress()->maximum(), 100);
    EXPECT_EQ(page->findChild<QLabel*>("lblFinishTitle")->text(), "Restore Completed");
    EXPECT_EQ(page->chkShell()->text(), "Run Outlook Express");
    EXPECT_FALSE(page->chkShell()->isChecked());
    EXPECT_EQ(page->ShellOE(), 0);
    page->SetShellOE(1);
    EXPECT_TRUE(page->chkShell()->isChecked());
    page->chkShell()->click();
    EXPECT_EQ(page->ShellOE(), 0);
}

TEST_F(Restor3Test, ARunDrawsEachRowsStepsThenTheResult) {
    SetValue(reg::kHkeyLocalMachine, "SOFTWARE\\Microsoft\\Outlook Express", "InstallRoot",
             Dir() + "oe");
    std::string zip = MakeArchive(
        "a.msw",
        {{"{A}/Inbox.dbx", "inbox"},
         {"{A}/Rules.bkr", Dump({"[HKEY_CURRENT_USER\\<%MailstowKeyName%>]", "\"R\"=\"1\""})},
         {"{C}/Sent.dbx", "sent"}});
    Row("{A}", "{B}", "Target", "1,0,0,1,0,0");
    Row("{C}", "{D}", "Second", "1,0,0,0,0,0");
    std::vector<Look> seen;
    std::vector<std::string> states;
    watcher.watch = [&] {
        if (seen.empty() || !(seen.back() == Now()))
            seen.push_back(Now());
        if (states.empty() || states.back() != page->lblState()->text().toStdString())
            states.push_back(page->lblState()->text().toStdString());
    };
    Run(zip);

    EXPECT_TRUE(watcher.boxes.empty()) << watcher.Texts().front();
    EXPECT_EQ(states, std::vector<std::string>{"Restoring Outlook Express Data"});
    const std::vector<std::string> first = {"arrow", "waiting", "waiting"};
    const std::vector<std::string> second = {"tick", "arrow", "waiting"};
    const std::vector<std::string> third = {"tick", "tick", "arrow"};
    const std::vector<bool> b0 = {true, false, false}, b1 = {false, true, false},
                            b2 = {false, false, true};
    std::vector<Look> expected = {{"Target", first, b0},  {"Target", second, b1},
                                  {"Target", third, b2},  {"Second", first, b0},
                                  {"Second", second, b1}, {"Second", third, b2}};
    // The first yield comes before any row: the run's title is up, caption 0 bold.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), (Look{"", {"waiting", "waiting", "waiting"}, {true, false, false}}));
    seen.erase(seen.begin());
    EXPECT_EQ(seen, expected);

    EXPECT_FALSE(Shown("fmeStep0"));
    EXPECT_TRUE(Shown("fmeStep1"));
    EXPECT_EQ(page->lblFinishState()->text(),
              "Your Outlook Express data has been restored successfully!");
    EXPECT_TRUE(page->chkShell()->isVisible());
    EXPECT_FALSE(page->findChild<QTimer*>("tmrAnimation")->isActive());
    EXPECT_EQ(page->OEFileName(), Dir() + "oe/msimn.exe");
    EXPECT_EQ(ReadFile(Dir() + "store/{B}/Inbox.dbx"), "inbox");
    EXPECT_EQ(ReadFile(Dir() + "store/{D}/Sent.dbx"), "sent");
    EXPECT_EQ(GetValue(reg::kHkeyCurrentUser,
                       "Identities\\{B}\\Software\\Microsoft\\Outlook Express\\5.0\\Rules", "R"),
              reg::RegValue(std::string("1")));
    EXPECT_FALSE(fs::exists(work));
}

TEST_F(Restor3Test, StoppedAtTheErrorPromptShowsTheFailureWithoutTheOffer) {
    std::string zip = MakeArchive(
        "a.msw",
        {{"{A}/Rules.bkr", Dump({"[HKEY_CURRENT_USER\\<%MailstowKeyName%>]", "\"Bad\"=hex:1G2"})},
         {"{C}/Sent.dbx", "sent"}});
    Row("{A}", "{B}", "Target", "0,0,0,1,0,0");
    Row("{C}", "{D}", "Second", "1,0,0,0,0,0");
    watcher.ExpectBox(Answer::OK);     // the rules step's own message
    watcher.ExpectBox(Answer::Cancel); // the error prompt
    Run(zip);
    ASSERT_EQ(watcher.boxes.size(), 2u);
    EXPECT_EQ(watcher.boxes[1].text,
              "Error! Maybe this is an invalid file!        \n\nDo you wish to continue? ");
    EXPECT_EQ(watcher.boxes[1].defaultButton, DefaultButton::Second);
    EXPECT_TRUE(Shown("fmeStep1"));
    EXPECT_EQ(page->lblFinishState()->text(),
              "There is at least one error happened in the course of restoring. ");
    EXPECT_FALSE(page->chkShell()->isVisible());
    EXPECT_FALSE(fs::exists(Dir() + "store/{D}/Sent.dbx"));
    EXPECT_EQ(page->OEFileName(), "");

    // The stop put the progress frame back to its first look before the result.
    page->InitNow();
    ExpectReady();
}

TEST_F(Restor3Test, TheCurrentMarkTurnsThroughTheArrowPictures) {
    page->SetStep(1);
    EXPECT_EQ(Now(), (Look{"", {"tick", "arrow", "waiting"}, {false, true, false}}));
    // Every 300 ms the next picture: 1, 2, 0, 1, ...
    std::vector<int> frames = {page->imgStep(1)->property("frame").toInt()};
    QDeadlineTimer enough(10000);
    while (frames.size() < 5 && !enough.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        int frame = page->imgStep(1)->property("frame").toInt();
        if (frame != frames.back())
            frames.push_back(frame);
    }
    EXPECT_EQ(frames, (std::vector<int>{0, 1, 2, 0, 1}));
    EXPECT_EQ(page->imgStep(0)->property("picture").toString(), "tick");
    EXPECT_EQ(page->imgStep(2)->property("picture").toString(), "waiting");
    page->InitNow();
    ExpectReady();
}

} // namespace
} // namespace mailstow::restore
