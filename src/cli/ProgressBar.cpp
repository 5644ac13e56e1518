#include "cli/ProgressBar.h"

#include <ostream>
#include <utility>

namespace mailstow::cli {

namespace {

constexpr int kWidth = 30;
// Captions are padded to one width, so that a shorter one overwrites a longer.
constexpr size_t kCaptionColumns = 44;

} // namespace

ProgressBar::ProgressBar(std::ostream& out, std::string indent)
    : out_(out), indent_(std::move(indent)) {}

void ProgressBar::Draw(const std::string& caption, double value, long max) {
    // Whole values divide exactly, so 70 of 100 fills 21 cells, not 20.
    const double done = max <= 0 || !(value > 0) ? 0 : value < max ? value : max;
    const int filled = max > 0 ? static_cast<int>(done * kWidth / max) : 0;
    const int percent = max > 0 ? static_cast<int>(done * 100 / max) : 0;
    std::string line = "\r" + indent_ + caption;
    line.resize(1 + kCaptionColumns, ' ');
    line += "[" + std::string(filled, '#') + std::string(kWidth - filled, ' ') + "] ";
    line += std::to_string(percent) + "%  ";
    if (line != last_)
        out_ << line << std::flush;
    last_ = line;
    drawn_ = true;
}

void ProgressBar::End() {
    if (drawn_)
        out_ << "\n";
    drawn_ = false;
    last_.clear();
}

} // namespace mailstow::cli
