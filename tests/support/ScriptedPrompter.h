#pragma once

#include "util/Prompter.h"

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace mailstow::test {

// Answers from queues set up by the test and records every box. A box, dialog or
// password request that nobody queued an answer for fails the test.
class ScriptedPrompter : public Prompter {
  public:
    struct Box {
        std::string text;
        Buttons buttons;
        Icon icon;
        std::string title;
        DefaultButton defaultButton = DefaultButton::First;
        // Boxes with a scrollable list: the short text above it, and the list; text
        // holds both, as a box without such an area shows them.
        std::string summary;
        std::string detail;
    };

    void ExpectBox(Answer answer) { answers_.push_back(answer); }
    void ExpectPassword(std::optional<std::string> typed) { passwords_.push_back(typed); }
    void ExpectOpenFile(std::optional<std::string> path) { files_.push_back(path); }
    void ExpectSaveFile(std::optional<std::string> path) { files_.push_back(path); }
    // Boxes are answered with this when the queue is empty, without failing the test.
    void AnswerAllBoxes(Answer answer) { fallback_ = answer; }

    Answer MessageBox(const std::string& text, Buttons buttons, Icon icon,
                      const std::string& title = {},
                      DefaultButton defaultButton = DefaultButton::First) override;
    Answer DetailBox(const std::string& text, const std::string& detail, Buttons buttons,
                     Icon icon) override;
    std::optional<std::string> OpenFile(const FileDialog& dialog) override;
    std::optional<std::string> SaveFile(const FileDialog& dialog) override;
    std::optional<std::string> Password(const std::string& prompt) override;
    void Yield() override { ++yields; }
    void Pause(int ms) override {
        ++yields;
        pausedMs += ms;
    }
    void SetBusy(bool busy) override { this->busy = busy; }

    std::vector<Box> boxes;
    std::vector<std::string> passwordPrompts;
    std::vector<FileDialog> dialogs;
    int yields = 0;
    long pausedMs = 0;
    bool busy = false;

    // Texts of all boxes shown so far.
    std::vector<std::string> Texts() const;
    size_t PendingAnswers() const { return answers_.size() + passwords_.size() + files_.size(); }

  private:
    std::deque<Answer> answers_;
    std::deque<std::optional<std::string>> passwords_;
    std::deque<std::optional<std::string>> files_;
    std::optional<Answer> fallback_;
};

} // namespace mailstow::test
