#pragma once

#include <string>

namespace mailstow {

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
    // The bar, from 0 to 100.
    virtual void ProgressChanged(long value) { (void)value; }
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

} // namespace mailstow
