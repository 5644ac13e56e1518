#pragma once

#include <string>

namespace mailstow::restore {

// What the restore engine shows while it runs; the restore page draws it.
class RestoreObserver {
  public:
    virtual ~RestoreObserver() = default;
    // The page's title line ("Ready to Restore", "Restoring Outlook Express Data").
    virtual void StateChanged(const std::string& state) { (void)state; }
    // The target identity being restored.
    virtual void IdentityChanged(const std::string& name) { (void)name; }
    // Step 0 extracting, 1 registry, 2 data files: earlier marks become ticks.
    virtual void StepChanged(int step) { (void)step; }
    // The bar's value and its maximum, which is always 100.
    virtual void ProgressChanged(double value, long max) {
        (void)value;
        (void)max;
    }
    // Back to the first look, after a stop at the error prompt.
    virtual void Reset() {}
    // The finish frame: the result text, and whether "Run Outlook Express" is offered.
    virtual void FinishShown(const std::string& text, bool offerShell) {
        (void)text;
        (void)offerShell;
    }
    // The end of the run, also after a failure.
    virtual void Finished() {}
};

} // namespace mailstow::restore
