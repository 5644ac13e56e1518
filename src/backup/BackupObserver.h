#pragma once

#include <string>

namespace mailstow::backup {

// What a stage image shows: not reached yet, the running arrow (frame 0..2), done.
enum class StepPicture { Waiting, Arrow, Tick };

// Everything the page draws, reported as it changes.
class BackupObserver {
  public:
    virtual ~BackupObserver() = default;
    virtual void TitleChanged(const std::string& title) { (void)title; }
    // CurrentStep: the stage whose image is animated.
    virtual void StageChanged(int step) { (void)step; }
    virtual void StepPictureChanged(int step, StepPicture picture, int frame) {
        (void)step;
        (void)picture;
        (void)frame;
    }
    virtual void StepCaptionBold(int step, bool bold) {
        (void)step;
        (void)bold;
    }
    // The bar's value (already clamped to 0..max) and its maximum.
    virtual void ProgressChanged(double value, long max) {
        (void)value;
        (void)max;
    }
    // Start or stop the page's 300 ms timer, whose ticks call AnimationTick.
    virtual void AnimationTimer(bool running) { (void)running; }
    virtual void ArchivePathChanged(const std::string& path) { (void)path; }
    virtual void ResultChanged(const std::string& title, const std::string& notice) {
        (void)title;
        (void)notice;
    }
    // The progress view gives way to the result view.
    virtual void ResultViewShown() {}
    virtual void Finish(bool bSuccess) { (void)bSuccess; }
};

} // namespace mailstow::backup
