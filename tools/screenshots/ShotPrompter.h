#pragma once

#include "ui/QtPrompter.h"

#include <QString>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace mailstow::screenshots {

class Camera;

// The wizard's own Qt prompter, which also takes a picture of each message box it
// shows and answers it as the tour says. A box the tour did not expect is answered
// with its default button and noted as a problem, as is a picture that failed.
class ShotPrompter : public QtPrompter {
  public:
    explicit ShotPrompter(Camera& camera) : camera_(camera) {}

    // The next box goes into file and is answered with answer.
    void Expect(const QString& file, Answer answer);
    // Boxes expected that have not come.
    std::size_t Pending() const { return expected_.size(); }
    // What went wrong on the way: boxes nobody expected, pictures that failed.
    const std::vector<std::string>& Problems() const { return problems_; }
    void NoteProblem(const std::string& what) { problems_.push_back(what); }
    // Runs after each yield, while the page that yields is drawn as it is now.
    void SetYieldHook(std::function<void()> hook) { yieldHook_ = std::move(hook); }

    Answer MessageBox(const std::string& text, Buttons buttons, Icon icon,
                      const std::string& title = {},
                      DefaultButton defaultButton = DefaultButton::First) override;
    void Yield() override;

  private:
    struct Expected {
        QString file;
        Answer answer;
    };
    // Takes the picture once the box's loop shows it, then presses the button.
    void AnswerWhenShown(const Expected& expected, int triesLeft);

    Camera& camera_;
    std::deque<Expected> expected_;
    std::vector<std::string> problems_;
    std::function<void()> yieldHook_;
};

} // namespace mailstow::screenshots
