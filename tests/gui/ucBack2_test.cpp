#include "backup/gui/ucBack2.h"
#include "gui/GuiFixture.h"
#include "util/Error.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDate>
#include <QFocusEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mailstow {
namespace {

namespace fs = std::filesystem;
using backup::ucBack2;

const std::string kEmptyName =
    "The filename field is empty!     \r\n\r\nPlease choose a filename first";
const std::string kNoPassword = "Please input your protection password.";
const std::string kMismatch = "The new and confirm passwords do not match. Try again";
const std::string kTooShort = "The password must be at least 5 characters! ";
const std::string kOldArchive = "the archive of last week";

class Back2Test : public test::GuiFixture {
  protected:
    void SetUp() override {
        GuiFixture::SetUp();
        if (const char* d = getenv("XDG_DOCUMENTS_DIR"))
            oldDocuments_ = d;
        setenv("XDG_DOCUMENTS_DIR", (Dir() + "Documents").c_str(), 1);
        fs::create_directories(Out());
        MakePage();
    }
    void TearDown() override {
        page.reset();
        QLocale::setDefault(QLocale::system());
        if (oldDocuments_)
            setenv("XDG_DOCUMENTS_DIR", oldDocuments_->c_str(), 1);
        else
            unsetenv("XDG_DOCUMENTS_DIR");
        GuiFixture::TearDown();
    }

    void MakePage() {
        page.reset();
        page = std::make_unique<ucBack2>(prompter);
        page->SetEnabled(true);
        page->show();
        fileName = Find<QLineEdit>("txtFileName");
        pw1 = Find<QLineEdit>("txtPW1");
        pw2 = Find<QLineEdit>("txtPW2");
        protect = Find<QCheckBox>("chkProtect");
        comment = Find<QPlainTextEdit>("txtComment");
    }
    template <class T> T* Find(const char* name) {
        T* w = page->findChild<T*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    std::string Out() const { return Dir() + "out/"; }
    std::string FocusName() const {
        QWidget* w = page->focusWidget();
        return w ? w->objectName().toStdString() : std::string();
    }
    // The names in the target folder: a check leaves nothing of its own behind.
    std::vector<std::string> OutNames() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(Out()))
            names.push_back(e.path().filename().string());
        return names;
    }

    std::unique_ptr<ucBack2> page;
    QLineEdit* fileName = nullptr;
    QLineEdit* pw1 = nullptr;
    QLineEdit* pw2 = nullptr;
    QCheckBox* protect = nullptr;
    QPlainTextEdit* comment = nullptr;

  private:
    std::optional<std::string> oldDocuments_;
};

TEST_F(Back2Test, StartsWithTodaysNameInTheDocumentsFolderAndTheProductComment) {
    struct Case {
        QLocale locale;
        QString date; // today as that locale writes it, "/" made "-"
    };
    const QDate today = QDate::currentDate();
    const QString yy = QString("%1").arg(today.year() % 100, 2, 10, QChar('0'));
    const Case cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates),
         QString("%1-%2-%3").arg(today.month()).arg(today.day()).arg(yy)},
        // Dots stay dots.
        {QLocale(QLocale::German, QLocale::Germany), QString("%1.%2.%3")
                                                         .arg(today.day(), 2, 10, QChar('0'))
                                                         .arg(today.month(), 2, 10, QChar('0'))
                                                         .arg(yy)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale.name().toStdString());
        QLocale::setDefault(c.locale);
        MakePage();
        EXPECT_EQ(page->ZipFileName(), Dir() + "Documents/OE" + c.date.toStdString() + ".msw");
        EXPECT_EQ(ucBack2::DefaultZipFileName(), page->ZipFileName());
    }

    EXPECT_FALSE(protect->isChecked());
    EXPECT_FALSE(pw1->isEnabled());
    EXPECT_FALSE(pw2->isEnabled());
    EXPECT_EQ(pw1->maxLength(), 12);
    EXPECT_EQ(pw2->maxLength(), 12);
    EXPECT_EQ(pw1->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(page->PromptExist());
    EXPECT_EQ(page->Password(), "");
    // Two lines, each ended by CR LF, the first the product's name.
    const std::string text = page->Comment();
    EXPECT_EQ(text.rfind("Mailstow\r\n", 0), 0u) << text;
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    EXPECT_EQ(text.find("\r\n", 10), text.size() - 2) << text;
}

TEST_F(Back2Test, CheckReadyRefusesWithItsMessageAndKeepsAnExistingArchive) {
    struct Case {
        const char* what;
        std::string name; // "{out}" stands for the target folder
        bool existing;
        bool promptExist;
        std::optional<Answer> answer; // to the "already exists" question
        bool protect;
        std::string pw1, pw2;
        bool ready;
        std::string message; // the last box, "" when none
        Icon icon;
        std::string focus; // where the focus goes on a refusal, "" to not look
    } cases[] = {
        {"blanks only",
         "   ",
         false,
         true,
         {},
         false,
         "",
         "",
         false,
         kEmptyName,
         Icon::Information,
         "txtFileName"},
        {"existing, No", "{out}OE.msw", true, true, Answer::No, false, "", "", false,
         "\"{out}OE.msw\" already exists,\r\nDo you want to replace it?", Icon::Question, ""},
        {"existing, Yes", "{out}OE.msw", true, true, Answer::Yes, false, "", "", true,
         "\"{out}OE.msw\" already exists,\r\nDo you want to replace it?", Icon::Question, ""},
        {"existing, not asked",
         "{out}OE.msw",
         true,
         false,
         {},
         false,
         "",
         "",
         true,
         "",
         Icon::None,
         ""},
        {"surrounding blanks trimmed",
         "  {out}OE.msw ",
         false,
         true,
         {},
         false,
         "",
         "",
         true,
         "",
         Icon::None,
         ""},
        {"first password empty",
         "{out}OE.msw",
         false,
         true,
         {},
         true,
         "",
         "abcde",
         false,
         kNoPassword,
         Icon::Information,
         "txtPW1"},
        {"letter case differs",
         "{out}OE.msw",
         false,
         true,
         {},
         true,
         "Secret1",
         "secret1",
         false,
         kMismatch,
         Icon::Information,
         "txtPW1"},
        {"four characters",
         "{out}OE.msw",
         false,
         true,
         {},
         true,
         "abcd",
         "abcd",
         false,
         kTooShort,
         Icon::Information,
         "txtPW1"},
        {"five characters",
         "{out}OE.msw",
         false,
         true,
         {},
         true,
         "abcde",
         "abcde",
         true,
         "",
         Icon::None,
         ""},
        {"Windows-1252 letters",
         "{out}OE.msw",
         false,
         true,
         {},
         true,
         "Crème€12",
         "Crème€12",
         true,
         "",
         Icon::None,
         ""},
        {"outside Windows-1252",
         "{out}OE.msw",
         false,
         true,
         {},
         true,
         "пароль12",
         "пароль12",
         false,
         "The password cannot hold the character \"п\". Use only letters, digits and signs of "
         "Western European languages (the Windows-1252 characters).",
         Icon::Information,
         "txtPW1"},
        {"\"ÿ\", which a script ends its password at",
         "{out}OE.msw",
         false,
         true,
         {},
         true,
         "abÿcdef",
         "abÿcdef",
         false,
         "The password cannot hold the character \"ÿ\": an auto-backup script could not keep it.",
         Icon::Information,
         "txtPW1"},
        {"typed, then protection cleared",
         "{out}OE.msw",
         false,
         true,
         {},
         false,
         "abc",
         "xyz",
         true,
         "",
         Icon::None,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto fill = [&](std::string s) {
            for (size_t at; (at = s.find("{out}")) != std::string::npos;)
                s.replace(at, 5, Out());
            return s;
        };
        fs::remove_all(Out());
        fs::create_directories(Out());
        if (c.existing)
            WriteFile("out/OE.msw", kOldArchive);
        MakePage();
        prompter.boxes.clear();
        page->SetZipFileName(fill(c.name));
        page->SetPromptExist(c.promptExist);
        if (c.protect || !c.pw1.empty()) {
            protect->click();
            pw1->setText(QString::fromStdString(c.pw1));
            pw2->setText(QString::fromStdString(c.pw2));
            if (!c.protect)
                protect->click();
        }
        if (c.answer)
            prompter.ExpectBox(*c.answer);
        else if (!c.message.empty())
            prompter.ExpectBox(Answer::OK);
        comment->setFocus();

        EXPECT_EQ(page->CheckReady(), c.ready);
        if (c.message.empty()) {
            EXPECT_TRUE(prompter.boxes.empty()) << prompter.boxes[0].text;
        } else {
            ASSERT_FALSE(prompter.boxes.empty());
            const auto& box = prompter.boxes.back();
            EXPECT_EQ(box.text, fill(c.message));
            EXPECT_EQ(box.icon, c.icon);
            if (c.icon == Icon::Question) {
                EXPECT_EQ(box.buttons, Buttons::YesNo);
                EXPECT_EQ(box.defaultButton, DefaultButton::Second);
            }
        }
        if (!c.focus.empty()) {
            EXPECT_EQ(FocusName(), c.focus);
        }
        EXPECT_EQ(page->ZipFileName(), fill(c.name) == "   " ? "" : Out() + "OE.msw");
        // Whatever the answer, the old archive is still there as it was, and the
        // check left nothing of its own.
        if (c.existing) {
            EXPECT_EQ(ReadFile(Out() + "OE.msw"), kOldArchive);
            EXPECT_EQ(OutNames(), std::vector<std::string>{"OE.msw"});
        } else {
            EXPECT_TRUE(OutNames().empty());
        }
        EXPECT_EQ(prompter.PendingAnswers(), 0u);
    }
}

TEST_F(Back2Test, APlaceThatCannotTakeTheArchiveFailsWithTheSystemsReason) {
    WriteFile("plain.txt", "a plain file");
    fs::create_directories(Dir() + "afolder.msw");
    struct Case {
        const char* what;
        std::string name;
    } cases[] = {
        {"a folder that does not exist", Dir() + "missing/OE.msw"},
        {"a path beneath a plain file", Dir() + "plain.txt/OE.msw"},
        {"a folder where the file goes", Dir() + "afolder.msw"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        prompter.boxes.clear();
        page->SetZipFileName(c.name);
        prompter.ExpectBox(Answer::OK);
        EXPECT_FALSE(page->CheckReady());
        ASSERT_EQ(prompter.boxes.size(), 1u);
        EXPECT_EQ(prompter.boxes[0].icon, Icon::Critical);
        EXPECT_EQ(prompter.boxes[0].title, kAppTitle);
        EXPECT_FALSE(prompter.boxes[0].text.empty());
    }
    EXPECT_FALSE(fs::exists(Dir() + "missing"));
    EXPECT_EQ(ReadFile(Dir() + "plain.txt"), "a plain file");
    EXPECT_TRUE(fs::is_directory(Dir() + "afolder.msw"));
    EXPECT_TRUE(fs::is_empty(Dir() + "afolder.msw"));
}

TEST_F(Back2Test, PasswordReachesOnlyWhileTheProtectionBoxIsTicked) {
    struct Case {
        const char* what;
        std::string set;
        bool ticked;
        std::string first, second, password;
    } cases[] = {
        {"blanks only", "   ", false, "   ", "", ""},
        {"a password", "Secret12", true, "Secret12", "Secret12", "Secret12"},
        {"blanks around", " Secret12 ", true, " Secret12 ", " Secret12 ", " Secret12 "},
        {"empty", "", false, "", "", ""},
        {"longer than the box", "1234567890123", true, "123456789012", "123456789012",
         "123456789012"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MakePage();
        page->SetPassword(c.set);
        EXPECT_EQ(protect->isChecked(), c.ticked);
        EXPECT_EQ(pw1->isEnabled(), c.ticked);
        EXPECT_EQ(pw1->text().toStdString(), c.first);
        EXPECT_EQ(pw2->text().toStdString(), c.second);
        EXPECT_EQ(page->Password(), c.password);
    }

    // Typed, then the box cleared: the text stays in the disabled boxes but is no
    // password; ticking the box again brings it back.
    MakePage();
    protect->click();
    EXPECT_TRUE(pw1->isEnabled());
    EXPECT_EQ(FocusName(), "txtPW1");
    pw1->setText("Secret12");
    pw2->setText("Secret12");
    EXPECT_EQ(page->Password(), "Secret12");
    protect->click();
    EXPECT_FALSE(pw1->isEnabled());
    EXPECT_FALSE(pw2->isEnabled());
    EXPECT_EQ(pw1->text().toStdString(), "Secret12");
    EXPECT_EQ(page->Password(), "");
    protect->click();
    EXPECT_EQ(page->Password(), "Secret12");

    // A password box that gets the focus, even by a click, has all its text selected,
    // so what is typed replaces it.
    for (QLineEdit* box : {pw1, pw2}) {
        box->deselect();
        QFocusEvent in(QEvent::FocusIn, Qt::MouseFocusReason);
        QApplication::sendEvent(box, &in);
        box->setCursorPosition(2);
        QCoreApplication::processEvents();
        EXPECT_EQ(box->selectedText().toStdString(), "Secret12") << box->objectName().toStdString();
    }
}

TEST_F(Back2Test, BrowseOffersTheCurrentNameAndTakesTheChosenOne) {
    auto* browse = Find<QPushButton>("cmdBrowse");
    page->SetZipFileName(Out() + "first.msw");
    prompter.ExpectSaveFile(std::nullopt);
    browse->click();
    EXPECT_EQ(page->ZipFileName(), Out() + "first.msw");

    prompter.ExpectSaveFile(Out() + "chosen.msw");
    browse->click();
    EXPECT_EQ(page->ZipFileName(), Out() + "chosen.msw");

    ASSERT_EQ(prompter.dialogs.size(), 2u);
    for (const auto& d : prompter.dialogs) {
        EXPECT_EQ(d.title, "Save as");
        EXPECT_EQ(d.filter, "Backup Files(*.msw)|*.msw");
        EXPECT_EQ(d.defaultExt, "msw");
        EXPECT_EQ(d.initialPath, Out() + "first.msw");
        // The page asks about an existing file itself.
        EXPECT_FALSE(d.promptOverwrite);
    }
}

TEST_F(Back2Test, CommentKeepsWindowsLineEndsAndAtMost512Characters) {
    struct Case {
        std::string set;
        size_t min, max; // length of what stays; a prefix of what was set
    } cases[] = {
        {"one\r\ntwo\r\n", 10, 10},
        {std::string(512, 'x'), 512, 512},
        {std::string(600, 'x'), 512, 512},
        // Line ends count two characters, as the box counts them.
        {[] {
             std::string s;
             for (int i = 0; i < 200; ++i)
                 s += "abc\r\n";
             return s;
         }(),
         511, 512},
    };
    for (const auto& c : cases) {
        page->SetComment(c.set);
        const std::string kept = page->Comment();
        EXPECT_GE(kept.size(), c.min);
        EXPECT_LE(kept.size(), c.max);
        EXPECT_EQ(c.set.compare(0, kept.size(), kept), 0) << kept;
    }

    // Typing at the end of a full comment adds nothing.
    page->SetComment(std::string(512, 'x'));
    comment->moveCursor(QTextCursor::End);
    comment->insertPlainText("more");
    EXPECT_EQ(page->Comment(), std::string(512, 'x'));
}

} // namespace
} // namespace mailstow
