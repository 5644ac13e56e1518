#include "gui/GuiFixture.h"

#include <QCoreApplication>
#include <QEvent>

#include <cstdlib>

namespace mailstow::test {

QApplication& GuiFixture::App() {
    static int argc = 1;
    static char name[] = "gui_tests";
    static char* argv[] = {name, nullptr};
    if (!getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Never destroyed: Qt's input devices, made on first use, are gone by the time a
    // static application would delete them as its children, and the program would
    // crash on its way out.
    static auto* app = new QApplication(argc, argv);
    return *app;
}

void GuiFixture::CloseAllWindows() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->parent())
            delete w;
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void GuiFixture::TearDown() {
    CloseAllWindows();
    ScratchTest::TearDown();
}

} // namespace mailstow::test
