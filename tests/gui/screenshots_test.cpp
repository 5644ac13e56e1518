#include "gui/GuiFixture.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSet>
#include <QStringList>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace mailstow {
namespace {

// The pictures the user guide and the README show; pages are drawn with the whole
// wizard window around them.
struct Picture {
    const char* file;
    bool page;
};
const Picture kPictures[] = {
    {"01-welcome.png", true},
    {"02-task.png", true},
    {"03-backup-selection.png", true},
    {"04-backup-file.png", true},
    {"05-close-programs.png", true},
    {"06-backup-ready.png", true},
    {"07-backup-running.png", true},
    {"08-backup-finished.png", true},
    {"09-about.png", false},
    {"10-message-close.png", false},
    {"11-message-nothing-to-backup.png", false},
    {"12-message-already-exists.png", false},
    {"13-message-password-mismatch.png", false},
    {"14-restore-file.png", true},
    {"15-password.png", false},
    {"16-restore-identities.png", true},
    {"17-restore-ready.png", true},
    {"18-message-restore-confirm.png", false},
    {"19-restore-running.png", true},
    {"20-restore-finished.png", true},
    {"21-autobackup-settings.png", false},
    {"22-export-source.png", true},
    {"23-export-folders.png", true},
    {"24-export-target.png", true},
    {"25-export-finished.png", true},
};

// The wizard window at 96 dpi, and the part of it the pages draw in: right of the
// picture down the left edge, above the button row.
const QSize kWindow(583, 334);
const QRect kPageArea(150, 0, 583 - 150, 290);

int Colours(const QImage& image, const QRect& area) {
    QSet<QRgb> seen;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            seen.insert(image.pixel(x, y));
    return static_cast<int>(seen.size());
}

class ScreenshotsTest : public test::GuiFixture {
  protected:
    // Runs the program with its output; environment is put before it, as a shell
    // takes it.
    static int Draw(const std::string& folder, std::string* output,
                    const std::string& environment = "") {
        return test::RunCommand(environment + " " + test::Quote(MAILSTOW_SCREENSHOTS) + " " +
                                    test::Quote(folder) + " 2>&1",
                                output);
    }
    static QString At(const std::string& folder, const char* file) {
        return QString::fromStdString(folder + "/" + file);
    }
};

TEST_F(ScreenshotsTest, EveryPictureIsAPngOfItsWindowThatShowsSomething) {
    const std::string folder = Dir() + "shots";
    std::string output;
    ASSERT_EQ(Draw(folder, &output), 0) << output;

    QStringList names;
    std::vector<QImage> pages;
    for (const Picture& p : kPictures) {
        SCOPED_TRACE(p.file);
        names << p.file;
        EXPECT_EQ(ReadFile(At(folder, p.file).toStdString()).substr(0, 8),
                  std::string("\x89PNG\r\n\x1a\n", 8));
        QImage image;
        ASSERT_TRUE(image.load(At(folder, p.file), "PNG"));
        if (p.page) {
            EXPECT_EQ(image.size(), kWindow);
            // A page that was not drawn leaves its area one flat colour.
            EXPECT_GT(Colours(image, kPageArea), 8);
            pages.push_back(image);
        } else {
            EXPECT_GE(image.width(), 150);
            EXPECT_GE(image.height(), 50);
            EXPECT_LE(image.width(), 800);
            EXPECT_GT(Colours(image, image.rect()), 8);
        }
    }
    EXPECT_EQ(QDir(QString::fromStdString(folder)).entryList(QDir::Files, QDir::Name), names);
    // Each page picture shows a page of its own: the tour did not stick on one.
    for (size_t i = 0; i < pages.size(); ++i)
        for (size_t j = i + 1; j < pages.size(); ++j)
            EXPECT_NE(pages[i], pages[j]) << kPictures[i].file << " " << kPictures[j].file;
    // The scratch folder the tour ran in is gone.
    EXPECT_TRUE(QDir(QString::fromStdString(TempPath())).isEmpty());
}

TEST_F(ScreenshotsTest, DrawingAgainElsewhereLeavesThePicturesAsTheyWere) {
    const std::string folder = Dir() + "shots";
    std::string output;
    ASSERT_EQ(Draw(folder, &output), 0) << output;
    const QDateTime old = QDateTime::fromSecsSinceEpoch(978350400); // 1 January 2001
    std::vector<std::string> before;
    for (const Picture& p : kPictures) {
        before.push_back(ReadFile(At(folder, p.file).toStdString()));
        QFile file(At(folder, p.file));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(old, QFileDevice::FileModificationTime));
    }

    // A scratch folder of another name and length: a picture that showed the scratch
    // path, or a moment of the run, would come out different.
    const std::string elsewhere = TempPath() + "a/much/longer/temporary/folder";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(elsewhere)));
    ASSERT_EQ(Draw(folder, &output, "TMPDIR=" + test::Quote(elsewhere)), 0) << output;
    for (size_t i = 0; i < std::size(kPictures); ++i) {
        SCOPED_TRACE(kPictures[i].file);
        EXPECT_EQ(ReadFile(At(folder, kPictures[i].file).toStdString()), before[i]);
        // Not even written again, so nothing that copies them sees a change.
        EXPECT_EQ(QFileInfo(At(folder, kPictures[i].file)).lastModified(), old);
    }
}

TEST_F(ScreenshotsTest, AFolderThatCannotBeMadeFailsAndLeavesNothingBehind) {
    const std::string file = WriteFile("plain", "not a folder\n");
    std::string output;
    EXPECT_EQ(Draw(file + "/shots", &output), 1);
    EXPECT_NE(output.find(file + "/shots"), std::string::npos) << output;
    EXPECT_TRUE(QDir(QString::fromStdString(TempPath())).isEmpty());
}

// The user guide and the README name the pictures by file: a picture renamed or left
// out would leave a hole in them.
TEST_F(ScreenshotsTest, TheGuideAndTheReadmeShowOnlyPicturesTheProgramDraws) {
    QStringList drawn;
    for (const Picture& p : kPictures)
        drawn << p.file;
    const std::string top = std::string(getenv("MAILSTOW_TEST_DATA")) + "/../../";
    struct Case {
        const char* file;
        const char* prefix;
    } cases[] = {
        {"share/help.html", "src=\"screenshots/"},
        {"README.md", "](docs/screenshots/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString text = QString::fromStdString(ReadFile(top + c.file));
        ASSERT_FALSE(text.isEmpty());
        int shown = 0;
        for (qsizetype at = text.indexOf(c.prefix); at >= 0; at = text.indexOf(c.prefix, at + 1)) {
            const qsizetype start = at + static_cast<qsizetype>(std::strlen(c.prefix));
            const QString name = text.mid(start, text.indexOf(".png", start) + 4 - start);
            EXPECT_TRUE(drawn.contains(name)) << name.toStdString();
            ++shown;
        }
        EXPECT_GT(shown, 0);
    }
    // What the program drew last is what the source tree keeps.
    EXPECT_EQ(
        QDir(QString::fromStdString(top + "docs/screenshots")).entryList(QDir::Files, QDir::Name),
        drawn);
    // Help finds the guide beside the built program, its pictures beside it.
    const std::string app = std::string(getenv("MAILSTOW_BUILD_DIR")) + "/src/app/";
    EXPECT_EQ(ReadFile(app + "help.html"), ReadFile(top + "share/help.html"));
    for (const QString& name : drawn)
        EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(app) + "screenshots/" + name))
            << name.toStdString();
}

} // namespace
} // namespace mailstow
