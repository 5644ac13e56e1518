#pragma once

#include <QPixmap>

// The marks beside the steps of the backup and restore pages.
namespace mailstow {

inline constexpr int kStepPictureSize = 16;
inline constexpr int kArrowFrames = 3;

// A small grey dot: the step has not started.
QPixmap WaitingPicture();
// A right arrow that steps forward with each frame, 0 to kArrowFrames - 1.
QPixmap ArrowPicture(int frame);
// The step is done.
QPixmap TickPicture();

} // namespace mailstow
