#pragma once

#include <string>

namespace mailstow::backup {

// What the backup engine reports while it works; the backup page draws it, the
// command-line tool prints it.
class BackupObserver {
  public:
    virtual ~BackupObserver() = default;
    // Back to the start: no stage begun.
    virtual void Reset() {}
    // Stage 0 (registry), 1 (data files) or 2 (the archive) has begun; the earlier
    // ones are done.
    virtual void StageStarted(int stage) { (void)stage; }
    // The bar's value (already clamped to 0..max) and its maximum.
    virtual void ProgressChanged(double value, long max) {
        (void)value;
        (void)max;
    }
    // The last stage is done: the archive is written and the working copy gone.
    virtual void StagesDone() {}
    // The archive the run writes.
    virtual void ArchivePathChanged(const std::string& path) { (void)path; }
    // The end of the run, also after a failure (its message has been shown).
    virtual void Finished(bool success) { (void)success; }
};

} // namespace mailstow::backup
