#pragma once

#include "util/Prompter.h"

namespace mailstow::cli {

// Message boxes become lines on standard error, answered with their first button;
// the password prompt asks on the terminal without echo. Nothing else is asked.
class TerminalPrompter : public Prompter {
  public:
    Answer MessageBox(const std::string& text, Buttons buttons, Icon icon,
                      const std::string& title = {},
                      DefaultButton defaultButton = DefaultButton::First) override;
    std::optional<std::string> OpenFile(const FileDialog&) override { return std::nullopt; }
    std::optional<std::string> SaveFile(const FileDialog&) override { return std::nullopt; }
    std::optional<std::string> Password(const std::string& prompt) override;
    void Yield() override {}
    void Pause(int) override {}
    void SetBusy(bool) override {}

    // How many boxes were shown.
    int BoxCount() const { return boxes_; }

  private:
    int boxes_ = 0;
};

// A message box text as one or more lines: CR LF and CR become line ends.
std::string BoxTextAsLines(const std::string& text);

} // namespace mailstow::cli
