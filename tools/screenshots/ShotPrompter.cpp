#include "ShotPrompter.h"

#include "Camera.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <exception>

namespace mailstow::screenshots {

namespace {

QMessageBox* ShownBox() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
    return nullptr;
}

QMessageBox::StandardButton ButtonFor(Answer answer) {
    switch (answer) {
    case Answer::OK:
        return QMessageBox::Ok;
    case Answer::Cancel:
        return QMessageBox::Cancel;
    case Answer::Yes:
        return QMessageBox::Yes;
    case Answer::No:
        return QMessageBox::No;
    case Answer::Retry:
        return QMessageBox::Retry;
    }
    return QMessageBox::NoButton;
}

} // namespace

void ShotPrompter::Expect(const QString& file, Answer answer) {
    expected_.push_back({file, answer});
}

Answer ShotPrompter::MessageBox(const std::string& text, Buttons buttons, Icon icon,
                                const std::string& title, DefaultButton defaultButton) {
    if (expected_.empty()) {
        problems_.push_back("a message nobody expected: " + text);
        AnswerWhenShown({QString(), Answer::OK}, 50);
    } else {
        AnswerWhenShown(expected_.front(), 50);
        expected_.pop_front();
    }
    // Paths in the text name the scratch home: the box shows the reader's.
    return QtPrompter::MessageBox(camera_.Shown(text), buttons, icon, camera_.Shown(title),
                                  defaultButton);
}

void ShotPrompter::AnswerWhenShown(const Expected& expected, int triesLeft) {
    QTimer::singleShot(0, [this, expected, triesLeft] {
        QMessageBox* box = ShownBox();
        if (!box) {
            if (triesLeft > 0)
                AnswerWhenShown(expected, triesLeft - 1);
            return;
        }
        if (expected.file.isEmpty()) {
            box->defaultButton()->click();
            return;
        }
        // Nothing may be thrown through the box's event loop.
        try {
            camera_.Take(box, expected.file);
        } catch (const std::exception& e) {
            problems_.push_back(e.what());
        }
        QAbstractButton* button = box->button(ButtonFor(expected.answer));
        (button ? button : box->defaultButton())->click();
    });
}

void ShotPrompter::Yield() {
    QtPrompter::Yield();
    if (yieldHook_)
        yieldHook_();
}

} // namespace mailstow::screenshots
