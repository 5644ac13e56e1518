#pragma once

#include <functional>
#include <optional>
#include <string>

namespace mailstow {

enum class Buttons { OK, OKCancel, YesNo, YesNoCancel, RetryCancel };
enum class Icon { None, Information, Question, Warning, Critical };
enum class Answer { OK, Cancel, Yes, No, Retry };
// Which of the box's buttons Enter presses: counted from the left.
enum class DefaultButton { First, Second, Third };

struct FileDialog {
    std::string title;
    std::string filter;     // "Backup Files (*.msw)|*.msw|All Files (*.*)|*.*"
    std::string defaultExt; // "msw"
    std::string initialPath;
    // Save dialogs: ask before an existing file is chosen.
    bool promptOverwrite = true;
};

// Everything the core asks of the user or of the window system goes through here:
// the Qt wizard shows real dialogs, tests answer from a script, the command-line
// tool answers on the terminal.
class Prompter {
  public:
    virtual ~Prompter() = default;

    // An empty title means the application's title.
    virtual Answer MessageBox(const std::string& text, Buttons buttons, Icon icon,
                              const std::string& title = {},
                              DefaultButton defaultButton = DefaultButton::First) = 0;
    // The chosen path, or nothing when cancelled.
    virtual std::optional<std::string> OpenFile(const FileDialog& dialog) = 0;
    virtual std::optional<std::string> SaveFile(const FileDialog& dialog) = 0;
    // The text typed (untrimmed), or nothing when cancelled.
    virtual std::optional<std::string> Password(const std::string& prompt) = 0;
    // Lets the message loop run: the window repaints and timers tick.
    virtual void Yield() = 0;
    // Pauses for ms milliseconds while the message loop runs.
    virtual void Pause(int ms) = 0;
    virtual void SetBusy(bool busy) = 0;
    // A short summary over a list that may run long: the list goes into a scrollable
    // area where the prompter has one, and follows the summary otherwise.
    virtual Answer DetailBox(const std::string& text, const std::string& detail, Buttons buttons,
                             Icon icon) {
        return MessageBox(detail.empty() ? text : text + "\n" + detail, buttons, icon);
    }
};

// Answers every box with its first button, cancels dialogs and prompts, and
// writes nothing: for callers that run without anyone to ask.
class SilentPrompter : public Prompter {
  public:
    Answer MessageBox(const std::string&, Buttons buttons, Icon, const std::string&,
                      DefaultButton = DefaultButton::First) override;
    std::optional<std::string> OpenFile(const FileDialog&) override { return std::nullopt; }
    std::optional<std::string> SaveFile(const FileDialog&) override { return std::nullopt; }
    std::optional<std::string> Password(const std::string&) override { return std::nullopt; }
    void Yield() override {}
    void Pause(int) override {}
    void SetBusy(bool) override {}
};

// Files the layers below keep open from one call to the next (the registry store's
// connection), and may only keep open while nothing else of the process runs: other
// code opening and closing such a file would cost it its locks. A hold lets them stay
// open; whatever lets other code run (a yield, a box, a dialog, the event loop) calls
// ReleaseHeldFiles first, and they reopen at their next use.
class FileHold {
  public:
    FileHold();
    // The last hold to end releases.
    ~FileHold();
    FileHold(const FileHold&) = delete;
    FileHold& operator=(const FileHold&) = delete;

    static bool Active();
};

// Closes every file kept open under a hold; none is in use when this is called.
void ReleaseHeldFiles();

// What ReleaseHeldFiles closes, for as long as this lives. The function must not
// make or end holds or releases of its own.
class FileRelease {
  public:
    explicit FileRelease(std::function<void()> release);
    ~FileRelease();
    FileRelease(const FileRelease&) = delete;
    FileRelease& operator=(const FileRelease&) = delete;

  private:
    int id_;
};

} // namespace mailstow
