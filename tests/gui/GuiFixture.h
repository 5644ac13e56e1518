#pragma once

#include "support/ScratchTest.h"
#include "support/ScriptedPrompter.h"

#include <QApplication>
#include <QWidget>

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

    ScriptedPrompter prompter;
};

} // namespace mailstow::test
