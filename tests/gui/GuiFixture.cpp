#include "gui/GuiFixture.h"

#include <QCoreApplication>
#include <QEvent>
#include <QInputDevice>
#include <QKeyEvent>
#include <QPointer>

#include <cstdlib>
#include <vector>

namespace mailstow::test {

QApplication& GuiFixture::App() {
    static int argc = 1;
    static char name[] = "gui_tests";
    static char* argv[] = {name, nullptr};
    if (!getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt's list of input devices must outlive the application object, which deletes
    // the keyboard device a synthetic key event creates. Statics go in the reverse
    // order of their making, so the list is made first.
    QInputDevice::devices();
    static QApplication app(argc, argv);
    return app;
}

void GuiFixture::CloseAllWindows() {
    // A window deleted with its owner (a dialog of the wizard) leaves the list.
    std::vector<QPointer<QWidget>> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
        windows.emplace_back(w);
    for (const QPointer<QWidget>& w : windows) {
        if (w && !w->parent())
            delete w.data();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void GuiFixture::PressKey(QWidget* target, int key, Qt::KeyboardModifiers modifiers) {
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(target, &release);
}

void GuiFixture::TearDown() {
    CloseAllWindows();
    ScratchTest::TearDown();
}

} // namespace mailstow::test
