#include "gui/GuiFixture.h"

#include <QCoreApplication>
#include <QEvent>
#include <QInputDevice>

#include <cstdlib>

namespace mailstow::test {

QApplication& GuiFixture::App() {
    static int argc = 1;
    static char name[] = "gui_tests";
    static char* argv[] = {name, nullptr};
    if (!getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The application deletes the input devices Qt made for it, and each takes itself
    // off Qt's list of devices: that list must be made first so that it goes last.
    QInputDevice::devices();
    static QApplication app(argc, argv);
    return app;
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
