#pragma once

#include <iosfwd>
#include <string>

namespace mailstow::cli {

// One terminal line that shows how far a step has come: its caption, a bar and the
// share done in percent, redrawn in place. Bar and percentage both round down, so
// neither looks complete before the work is.
class ProgressBar {
  public:
    // indent goes before the caption, for a bar that sits below a heading of its own.
    explicit ProgressBar(std::ostream& out, std::string indent = {});

    // A value outside 0..max shows as the nearer end; a max of 0 or less as empty.
    void Draw(const std::string& caption, double value, long max);
    // Ends a drawn line, so that what follows starts on a line of its own.
    void End();

  private:
    std::ostream& out_;
    std::string indent_;
    std::string last_;
    bool drawn_ = false;
};

} // namespace mailstow::cli
