#include "gui/GuiFixture.h"
#include "restore/gui/frmPassword.h"

#include <gtest/gtest.h>

#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>

#include <functional>
#include <string>

namespace mailstow {
namespace {

using restore::frmPassword;

class frmPasswordTest : public test::GuiFixture {
  protected:
    // A window of its own, deleted with the others when the test ends.
    void SetUp() override {
        GuiFixture::SetUp();
        owner = new QWidget;
        owner->show();
    }
    // Shows the prompt modally over a window, as the restore file page does, lets act
    // answer it and returns what exec() gave.
    int Run(frmPassword& prompt, std::function<void(frmPassword*)> act) {
        bool seen = false;
        WhenShown<frmPassword>([&](frmPassword* shown) {
            seen = true;
            act(shown);
            // Whatever act left open is closed, or exec() would wait for ever.
            if (shown->isVisible())
                shown->reject();
        });
        int result = prompt.exec();
        EXPECT_TRUE(seen);
        return result;
    }
    static void Type(frmPassword* prompt, const char* text) {
        prompt->txtPassword()->setText(QString::fromUtf8(text));
    }

    QWidget* owner = nullptr;
};

TEST_F(frmPasswordTest, LooksAsAPasswordPromptShould) {
    QPixmap picture(16, 16);
    picture.fill(Qt::darkBlue);
    owner->setWindowIcon(QIcon(picture));
    frmPassword prompt(prompter, owner);
    EXPECT_EQ(prompt.windowTitle(), "Enter Password");
    EXPECT_TRUE(prompt.isModal());
    EXPECT_FALSE(prompt.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(prompt.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(prompt.parentWidget(), owner);
    EXPECT_EQ(prompt.windowIcon().cacheKey(), owner->windowIcon().cacheKey());
    EXPECT_EQ(prompt.findChild<QLabel*>("lblPassword")->text(), "Password:");
    EXPECT_EQ(prompt.findChild<QLabel*>("lblNote")->text(),
              "Note: This Outlook Express Backup file is protected with a password, please enter "
              "password for the encrypted file.");
    EXPECT_EQ(prompt.txtPassword()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(prompt.cmdOK()->text(), "OK");
    EXPECT_EQ(prompt.cmdCancel()->text(), "Cancel");
    EXPECT_TRUE(prompt.cmdOK()->isDefault());
    EXPECT_TRUE(prompt.Cancelled());

    // Twelve characters at most, each shown as "*".
    Type(&prompt, "1234567890abcdef");
    EXPECT_EQ(prompt.txtPassword()->text(), "1234567890ab");
    EXPECT_EQ(prompt.txtPassword()->displayText(), QString(12, '*'));
    // A fixed size once shown: the layout holds it.
    prompt.show();
    EXPECT_EQ(prompt.minimumSize(), prompt.maximumSize());
    prompt.hide();
}

TEST_F(frmPasswordTest, AnEmptyAnswerIsRefusedAndThePromptStays) {
    for (const char* empty : {"", "   "}) {
        SCOPED_TRACE(std::string("\"") + empty + "\"");
        prompter.boxes.clear();
        frmPassword prompt(prompter, owner);
        prompter.ExpectBox(Answer::OK);
        int result = Run(prompt, [&](frmPassword* shown) {
            Type(shown, empty);
            shown->cmdOK()->click();
            EXPECT_TRUE(shown->isVisible());
            EXPECT_EQ(shown->focusWidget(), shown->txtPassword());
        });
        ASSERT_EQ(prompter.boxes.size(), 1u);
        EXPECT_EQ(prompter.boxes[0].text, "Please enter a password.  ");
        EXPECT_EQ(prompter.boxes[0].icon, Icon::Information);
        EXPECT_EQ(prompter.boxes[0].buttons, Buttons::OK);
        EXPECT_EQ(result, QDialog::Rejected);
        EXPECT_TRUE(prompt.Cancelled());
    }
}

TEST_F(frmPasswordTest, OkAndEnterGiveThePasswordWithoutBlanksAround) {
    struct Case {
        const char* name;
        const char* typed;
        bool enter; // Enter in the box rather than a click on OK
        const char* password;
    } cases[] = {
        {"OK", "  pw 1  ", false, "pw 1"},
        {"Enter", "secret", true, "secret"},
        {"inner blanks stay", " a  b ", false, "a  b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frmPassword prompt(prompter, owner);
        int result = Run(prompt, [&](frmPassword* shown) {
            Type(shown, c.typed);
            if (c.enter)
                PressKey(shown->txtPassword(), Qt::Key_Return);
            else
                shown->cmdOK()->click();
        });
        EXPECT_EQ(result, QDialog::Accepted);
        EXPECT_FALSE(prompt.Cancelled());
        EXPECT_EQ(prompt.Password(), c.password);
    }
    EXPECT_TRUE(prompter.boxes.empty());
}

TEST_F(frmPasswordTest, CancelEscapeAndTheCloseBoxLeaveItCancelled) {
    const std::function<void(frmPassword*)> ways[] = {
        [](frmPassword* p) { p->cmdCancel()->click(); },
        [](frmPassword* p) { PressKey(p->txtPassword(), Qt::Key_Escape); },
        [](frmPassword* p) { p->close(); },
    };
    for (const auto& way : ways) {
        frmPassword prompt(prompter, owner);
        int result = Run(prompt, [&](frmPassword* shown) {
            Type(shown, "typed");
            way(shown);
            EXPECT_FALSE(shown->isVisible());
        });
        EXPECT_EQ(result, QDialog::Rejected);
        EXPECT_TRUE(prompt.Cancelled());
        EXPECT_EQ(prompt.Password(), "");
    }
    EXPECT_TRUE(prompter.boxes.empty());
}

} // namespace
} // namespace mailstow
