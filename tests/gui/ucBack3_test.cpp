#include "environment/gui/ucBack3.h"
#include "gui/GuiFixture.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QProcess>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace mailstow {
namespace {

namespace fs = std::filesystem;

const char* const kMustClose = "You must close Outlook Express and Windows messenger to continue.";

// Yields run the event loop, as the wizard's prompter does, so the page's timer fires;
// each yield also lets the test look at the page.
class EventLoopPrompter : public test::ScriptedPrompter {
  public:
    void Yield() override {
        ScriptedPrompter::Yield();
        if (onYield)
            onYield();
        QCoreApplication::processEvents();
        // Spares the processor while the page waits for its timer.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::function<void()> onYield;
};

class Back3Test : public test::GuiFixture {
  protected:
    void SetUp() override {
        GuiFixture::SetUp();
        page = std::make_unique<ucBack3>(boxes);
        page->show();
        oe = page->findChild<QCheckBox*>("chkOE");
        messenger = page->findChild<QCheckBox*>("chkMessenger");
        autoCheck = page->findChild<QLabel*>("lblAutoCheck");
        done = page->findChild<QLabel*>("lblDone");
        ASSERT_TRUE(oe && messenger && autoCheck && done);
    }
    void TearDown() override {
        page.reset();
        for (auto& p : programs) {
            p->kill();
            p->waitForFinished();
        }
        GuiFixture::TearDown();
    }

    // A copy of sleep under the program file name of the program it stands for.
    void StartStandIn(const std::string& name) {
        std::string file = Dir() + "bin/" + name;
        fs::create_directories(Dir() + "bin");
        fs::copy_file(fs::exists("/bin/sleep") ? "/bin/sleep" : "/usr/bin/sleep", file,
                      fs::copy_options::overwrite_existing);
        auto p = std::make_unique<QProcess>();
        p->start(QString::fromStdString(file), {"300"});
        ASSERT_TRUE(p->waitForStarted()) << p->errorString().toStdString();
        programs.push_back(std::move(p));
    }
    // Other test programs may run an "msimn.exe" of their own for a moment, so a
    // check that expects nothing running is repeated a few times before it counts.
    bool CheckUntilBothTicked() {
        for (int i = 0; i < 5; ++i) {
            page->CheckRunning();
            if (oe->isChecked() && messenger->isChecked())
                return true;
        }
        return false;
    }
    void StopStandIns() {
        for (auto& p : programs) {
            p->kill();
            p->waitForFinished();
        }
        programs.clear();
    }

    EventLoopPrompter boxes;
    std::unique_ptr<ucBack3> page;
    QCheckBox* oe = nullptr;
    QCheckBox* messenger = nullptr;
    QLabel* autoCheck = nullptr;
    QLabel* done = nullptr;
    std::vector<std::unique_ptr<QProcess>> programs;
};

TEST_F(Back3Test, ARunningProgramUnticksItsBoxAndBlocksNext) {
    struct Case {
        const char* program;
        bool oeRuns;
    } cases[] = {
        {"msimn.exe", true},
        {"msmsgs.exe", false},
        {"MSIMN.EXE", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_TRUE(CheckUntilBothTicked());
        EXPECT_TRUE(page->CheckReady());

        StartStandIn(c.program);
        page->CheckRunning();
        QCheckBox* unticked = c.oeRuns ? oe : messenger;
        EXPECT_FALSE(unticked->isChecked());
        EXPECT_FALSE(c.oeRuns ? page->OEvalue() : page->MessengerValue());
        boxes.boxes.clear();
        boxes.ExpectBox(Answer::OK);
        EXPECT_FALSE(page->CheckReady());
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, kMustClose);
        EXPECT_EQ(boxes.boxes[0].icon, Icon::Information);
        StopStandIns();
    }
    // Closed again: the next check ticks the box again.
    EXPECT_TRUE(CheckUntilBothTicked());
}

TEST_F(Back3Test, TickingBothByHandLetsNextGoOn) {
    StartStandIn("msimn.exe");
    StartStandIn("msmsgs.exe");
    page->CheckRunning();
    EXPECT_FALSE(oe->isChecked());
    EXPECT_FALSE(messenger->isChecked());

    oe->click();
    boxes.ExpectBox(Answer::OK);
    EXPECT_FALSE(page->CheckReady());
    messenger->click();
    EXPECT_TRUE(page->CheckReady());
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{kMustClose});

    // The silent run sets the boxes through the properties.
    page->SetOEvalue(false);
    EXPECT_FALSE(oe->isChecked());
    boxes.ExpectBox(Answer::OK);
    EXPECT_FALSE(page->CheckReady());
    page->SetOEvalue(true);
    page->SetMessengerValue(true);
    EXPECT_TRUE(page->OEvalue());
    EXPECT_TRUE(page->MessengerValue());
    EXPECT_TRUE(page->CheckReady());
}

TEST_F(Back3Test, TheCheckSaysSoWhileItRunsAndWaitsThroughTheEventLoop) {
    // What the user sees at each yield: "Auto-Checking" alone, then "Done!" under it.
    std::vector<std::pair<bool, bool>> seen;
    boxes.onYield = [&] {
        std::pair<bool, bool> now{autoCheck->isVisibleTo(page.get()),
                                  done->isVisibleTo(page.get())};
        if (seen.empty() || seen.back() != now)
            seen.push_back(now);
    };
    page->CheckRunning();
    EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>{{true, false}, {true, true}}));
    EXPECT_GT(boxes.yields, 0);
    EXPECT_FALSE(autoCheck->isVisibleTo(page.get()));
    EXPECT_FALSE(done->isVisibleTo(page.get()));
    EXPECT_TRUE(boxes.boxes.empty());
}

} // namespace
} // namespace mailstow
