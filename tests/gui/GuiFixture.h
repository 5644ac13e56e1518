#pragma once

#include "registry/RegistrySource.h"
#include "support/ScratchTest.h"
#include "support/ScriptedPrompter.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace mailstow::test {

// GUI tests run offscreen with one application object for the whole program, their
// own scratch folder and a scripted prompter that answers the message boxes.
class GuiFixture : public ScratchTest {
  protected:
    static void SetUpTestSuite() { App(); }
    void TearDown() override;

    static QApplication& App();
    // The visible top-level window of this type, or nullptr.
    template <class T> static T* VisibleWindow() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* t = qobject_cast<T*>(w); t && t->isVisible())
                return t;
        return nullptr;
    }
    // Closes and deletes every top-level window.
    static void CloseAllWindows();
    // Runs act on the window of this type once a modal loop has shown it, so a test
    // can answer a dialog that exec() is waiting on.
    template <class T> static void WhenShown(std::function<void(T*)> act, int triesLeft = 50) {
        QTimer::singleShot(0, [act, triesLeft] {
            if (T* w = VisibleWindow<T>())
                act(w);
            else if (triesLeft > 0)
                WhenShown<T>(act, triesLeft - 1);
        });
    }
    // A key pressed and released on target, delivered as the focus widget gets it:
    // keys it ignores travel up to its window.
    static void PressKey(QWidget* target, int key,
                         Qt::KeyboardModifiers modifiers = Qt::NoModifier);

    ScriptedPrompter prompter;
};

// This platform's registry as the programs receive it: looked up when first used.
inline reg::RegistrySource& PlatformSource() {
    static reg::RegistrySource source({}, false);
    return source;
}

} // namespace mailstow::test
