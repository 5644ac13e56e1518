#include "backup/gui/ucBack4.h"
#include "environment/DemoProfile.h"
#include "environment/cProcessItem.h"
#include "gui/GuiFixture.h"
#include "registry/RegistryPrimitives.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QProgressBar>
#include <QTextEdit>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mailstow {
namespace {

using backup::ucBack4;

const std::string kPassword = "demo1234";

// The page over the demo user in the test's own store, with every identity that has
// Outlook Express data chosen, as the selection page leaves the catalogue.
class Back4Test : public test::GuiFixture {
  protected:
    void SetUp() override {
        GuiFixture::SetUp();
        const DemoProfile profile = BuildDemoProfile(Dir() + "demo", reg::PlatformRegistry());
        catalogue = std::make_unique<cProcessItem>();
        catalogue->SelectIdentity.assign(catalogue->Count(), false);
        long total = 0;
        for (const DemoIdentity& id : profile.identities) {
            if (!id.hasMail)
                continue;
            const int pos = catalogue->FindByKey(id.keyName);
            ASSERT_NE(pos, 0) << id.displayName;
            catalogue->Detail[pos - 1] = "1,1,1,1,1,1";
            catalogue->SelectIdentity[pos - 1] = true;
            ++total;
        }
        page = std::make_unique<ucBack4>(*catalogue, prompter, reg::PlatformRegistry());
        page->show();
        page->InitNow();
        page->SetTotalItem(total);
        page->SetPassword(kPassword);
        page->SetComment("demo backup");
    }
    void TearDown() override {
        page.reset();
        GuiFixture::TearDown();
    }

    QLabel* Label(const char* name) const { return page->findChild<QLabel*>(name); }
    QTextEdit* Path() const { return page->findChild<QTextEdit*>("lblPath"); }
    QString Picture(int step) const {
        return Label(("imgStep" + std::to_string(step)).c_str())->property("picture").toString();
    }
    std::vector<QString> Pictures() const { return {Picture(0), Picture(1), Picture(2)}; }
    QProgressBar* Bar() const { return page->findChild<QProgressBar*>("pbProgress"); }
    bool ResultShown() const { return page->findChild<QWidget*>("fraResult")->isVisible(); }
    bool ProgressShown() const { return page->findChild<QWidget*>("fraProgress")->isVisible(); }

    void ExpectReady() const {
        EXPECT_EQ(Label("lblState")->text(), "Ready to Back up");
        EXPECT_EQ(Bar()->value(), 0);
        EXPECT_EQ(Pictures(), std::vector<QString>(3, "waiting"));
        EXPECT_TRUE(ProgressShown());
        EXPECT_FALSE(ResultShown());
    }

    std::unique_ptr<cProcessItem> catalogue;
    std::unique_ptr<ucBack4> page;
};

TEST_F(Back4Test, ASuccessfulRunFinishesOnceWithTicksAndTheArchivePath) {
    const std::string archive = Dir() + "demo.msb";
    page->SetZipFileName(archive);
    ExpectReady();
    std::vector<bool> finish;
    QObject::connect(page.get(), &ucBack4::Finish, [&](bool b) { finish.push_back(b); });

    page->StartBackup();

    ASSERT_EQ(finish.size(), 1u);
    EXPECT_TRUE(finish[0]);
    EXPECT_TRUE(prompter.boxes.empty()) << prompter.Texts().front();
    EXPECT_EQ(Pictures(), std::vector<QString>(3, "tick"));
    EXPECT_TRUE(ResultShown());
    EXPECT_FALSE(ProgressShown());
    EXPECT_EQ(Label("lblResultTitle")->text(), "Backup Completed");
    EXPECT_EQ(Label("lblNotice")->text(),
              "Your Outlook Express data has been successfully backed up to the following file:");
    EXPECT_EQ(Path()->toPlainText().toStdString(), archive);
    EXPECT_TRUE(Path()->font().bold());
    EXPECT_EQ(Label("lblAdvice")->text(), backup::kAdvice);
    EXPECT_FALSE(page->findChild<QTimer*>("tmrAnimation")->isActive());

    std::string out;
    EXPECT_EQ(test::RunCommand("unzip -t -P " + test::Quote(kPassword) + " " +
                                   test::Quote(archive) + " 2>&1",
                               &out),
              0)
        << out;
    EXPECT_NE(test::RunCommand("unzip -t -P wrong " + test::Quote(archive) + " >/dev/null 2>&1"),
              0);

    // Back on the page for another run: the ready state again.
    page->InitNow();
    ExpectReady();
}

// The progress view at each yield of a run: every stage's picture (an arrow with
// its frame), and the captions in bold. Each stage's arrow starts at frame 0 but
// the first's, which steps on from the last frame shown; the timer steps it on.
TEST_F(Back4Test, EachStageShowsAnArrowAndABoldCaptionThenATick) {
    struct Watching : test::ScriptedPrompter {
        std::function<void()> onYield;
        void Yield() override {
            test::ScriptedPrompter::Yield();
            if (onYield)
                onYield();
        }
    } watching;
    ucBack4 own(*catalogue, watching, reg::PlatformRegistry());
    own.SetTotalItem(page->TotalItem());
    own.SetZipFileName(Dir() + "watched.msb");
    own.InitNow();
    auto* timer = own.findChild<QTimer*>("tmrAnimation");
    auto look = [&own] {
        std::string text;
        for (int step = 0; step < backup::kBackupStepCount; ++step) {
            auto* image = own.findChild<QLabel*>(QString("imgStep%1").arg(step));
            auto* caption = own.findChild<QLabel*>(QString("lblStep%1").arg(step));
            text += image->property("picture").toString().toStdString();
            if (image->property("picture").toString() == "arrow")
                text += std::to_string(image->property("frame").toInt());
            text += caption->font().bold() ? "* " : " ";
        }
        return text;
    };
    // The arrow moves on each tick of the timer, round its three frames.
    std::vector<std::string> looks;
    watching.onYield = [&] {
        const std::string now = look() + (timer->isActive() ? "running" : "still");
        if (looks.empty() || looks.back() != now)
            looks.push_back(now);
        if (looks.size() == 1) {
            for (int i = 0; i < 3; ++i) {
                QMetaObject::invokeMethod(timer, "timeout");
                looks.push_back(look());
            }
        }
    };
    const std::string ready = look();
    own.StartBackup();
    EXPECT_EQ(ready, "waiting waiting waiting ");
    const std::vector<std::string> expected = {
        "arrow1* waiting waiting running", "arrow2* waiting waiting ",
        "arrow0* waiting waiting ",        "arrow1* waiting waiting ",
        "arrow1* waiting waiting running", "tick arrow0* waiting running",
        "tick tick arrow0* running",       "tick tick tick still"};
    EXPECT_EQ(looks, expected);
    EXPECT_EQ(own.findChild<QProgressBar*>("pbProgress")->value(), 0);
}

TEST_F(Back4Test, ARunThatCannotWriteFinishesOnceWithTheFailureTexts) {
    // The target folder lies beneath a plain file.
    WriteFile("plain", "x");
    page->SetZipFileName(Dir() + "plain/sub/demo.msb");
    prompter.AnswerAllBoxes(Answer::OK);
    std::vector<bool> finish;
    QObject::connect(page.get(), &ucBack4::Finish, [&](bool b) { finish.push_back(b); });

    page->StartBackup();

    ASSERT_EQ(finish.size(), 1u);
    EXPECT_FALSE(finish[0]);
    EXPECT_TRUE(ResultShown());
    EXPECT_FALSE(ProgressShown());
    EXPECT_EQ(Label("lblResultTitle")->text(), "Backup Fail");
    EXPECT_EQ(Label("lblNotice")->text(),
              "Your Outlook Express data haven't backed up successfully, please try again! ");
    EXPECT_FALSE(page->findChild<QTimer*>("tmrAnimation")->isActive());

    page->InitNow();
    ExpectReady();
}

// A long archive path is shown whole, end and ".msw" included, and copies as one.
TEST_F(Back4Test, ALongArchivePathIsShownWholeAndCopies) {
    std::string folder = Dir();
    while (folder.size() < 140)
        folder += "a long folder name/";
    std::filesystem::create_directories(folder);
    const std::string archive = folder + "backup.msw";
    ASSERT_GE(archive.size(), 150u);
    page->SetZipFileName(archive);
    page->resize(500, 380);
    page->StartBackup();
    ASSERT_TRUE(ResultShown());
    QApplication::processEvents();

    QTextEdit* path = Path();
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->toPlainText().toStdString(), archive);
    EXPECT_EQ(path->toolTip().toStdString(), archive);
    // Every line of it lies inside the box: nothing runs off to the right or below.
    const QSizeF shown = path->document()->size();
    EXPECT_LE(shown.width(), path->viewport()->width());
    EXPECT_LE(shown.height(), path->viewport()->height());
    // At this width it takes more than one line.
    EXPECT_GT(shown.height(), path->fontMetrics().height() * 1.5);
    EXPECT_LE(path->geometry().right(), page->findChild<QWidget*>("fraResult")->width());

    path->selectAll();
    path->copy();
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), archive);
}

} // namespace
} // namespace mailstow
