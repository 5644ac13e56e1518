#pragma once

#include "archive/writer/cZip.h"
#include "backup/BackupObserver.h"

#include <cstdint>
#include <string>

namespace mailstow {
class Prompter;
class cProcessItem;
namespace reg {
class RegistryPrimitives;
class RegistryRoutines;
} // namespace reg
} // namespace mailstow

namespace mailstow::backup {

inline constexpr int kBackupStepCount = 3;

// Texts the page shows; the failure notice keeps its trailing blank.
inline constexpr const char* kReadyTitle = "Ready to Back up";
inline constexpr const char* kBackingUpTitle = "Backing Up";
inline constexpr const char* kCompletedTitle = "Backup Completed";
inline constexpr const char* kFailTitle = "Backup Fail";
inline constexpr const char* kCompletedNotice =
    "Your Outlook Express data has been successfully backed up to the following file:";
inline constexpr const char* kFailNotice =
    "Your Outlook Express data haven't backed up successfully, please try again! ";
inline constexpr const char* kAdvice =
    "We recommend that you copy this file to a reliable medium like a removeable drive and store "
    "it in a safe place.";
inline constexpr const char* kCompressFailMessage =
    "Compress Files Fail, please make sure your target disk has enough disk space? ";
inline constexpr const char* kStepCaptions[kBackupStepCount] = {
    "Gathering Registry data...", "Backing up Outlook Express Data Files...",
    "Archiving Backup File..."};

// The backup engine behind the page ucBack4: gathers the chosen identities'
// registry dumps and files into a fresh temporary folder laid out like the
// archive, then packs it into ZipFileName. Boxes and yields go through the
// prompter; the page draws what the observer reports.
class BackupEngine : private ZipReceiver {
  public:
    // registry null: the platform registry.
    BackupEngine(cProcessItem& catalogue, Prompter& prompter,
                 reg::RegistryPrimitives* registry = nullptr);
    ~BackupEngine() override;
    BackupEngine(const BackupEngine&) = delete;
    BackupEngine& operator=(const BackupEngine&) = delete;

    void SetObserver(BackupObserver* observer) { observer_ = observer; }
    // null: the platform registry.
    void SetRegistry(reg::RegistryPrimitives* registry) { registry_ = registry; }

    long TotalItem() const { return totalItem_; }
    void SetTotalItem(long v) { totalItem_ = v; }
    const std::string& ZipFileName() const { return zipFileName_; }
    void SetZipFileName(const std::string& v);
    const std::string& Password() const { return password_; }
    // What the user gave; the archive is protected with it without the blanks
    // around it, or not at all when that leaves nothing.
    void SetPassword(const std::string& v);
    const std::string& Comment() const { return comment_; }
    void SetComment(const std::string& v) { comment_ = v; }
    // The temporary folder of the current or last run, with a trailing separator.
    const std::string& TempDir() const { return tempDir_; }
    // Read-only: assigning has no effect.
    void SetTempDir(const std::string&) {}

    // The ready state: title, progress 0, first stage, every image waiting.
    void InitNow();
    // Runs the whole backup and raises Finish once; returns bSuccess too.
    bool StartBackup();
    // One tick of the 300 ms step animation.
    void AnimationTick();

    int CurrentStep() const { return currentStep_; }
    int AnimationFrame() const { return frame_; }
    double Progress() const { return progress_; }
    long ProgressMax() const { return progressMax_; }
    const std::string& Title() const { return title_; }
    // What failed the last run ("" after a success or a writer failure, whose
    // warning says it all).
    const std::string& LastError() const { return lastError_; }

  private:
    void SetTitle(const std::string& title);
    void SetStage(int step);
    void SetPicture(int step, StepPicture picture, int frame = 0);
    void SetBold(int step, bool bold);
    void SetProgressMax(long max);
    void SetProgress(double value);
    void AddProgress(double delta) { SetProgress(progress_ + delta); }
    void Animate(bool running);
    void Yield();

    void Run();
    void GatherIdentityRegistry(int i);
    void SaveAccounts(const std::string& keyPrefix, const std::string& dumpFile);
    void SaveDump(const std::string& key, const std::string& dumpFile);
    void SaveSignatures(const std::string& key, const std::string& dumpFile,
                        const std::string& identityFolder);
    void CopySignatureFiles(std::string key, std::string destination);
    void SaveMessengerCaches(const std::string& groupStateFile, const std::string& userListFile);
    std::string GetStoreRoot(const std::string& keyName);
    // Where a path the registry records lies here ("" when nowhere).
    std::string HostPath(const std::string& recorded);
    void CopyMessageStore(int i);
    bool CopyAddressBook();
    void WriteIdList();
    bool ArchiveTempFolder();

    // ZipReceiver
    void PasswordRequest(std::string& sPassword, long lMaxPasswordLength, bool bConfirm,
                         bool& bCancel) override;
    void CommentRequest(std::string& sComment, bool& bCancel) override;
    void Progress(long lCount, const std::string& sMsg) override;
    // The archive stage's bar: the members done, and share (0..1) of the current one.
    void ShowArchiveProgress(double share);

    cProcessItem& catalogue_;
    Prompter& prompter_;
    reg::RegistryPrimitives* registry_;
    BackupObserver* observer_ = nullptr;

    long totalItem_ = 0;
    std::string zipFileName_, password_, comment_, tempDir_;
    // The password the archive is made with, taken from password_ once.
    std::string protection_;

    std::string title_;
    int currentStep_ = 0;
    int frame_ = 0;
    double progress_ = 0;
    long progressMax_ = 100;
    bool animating_ = false;
    std::string lastError_;

    // Run state.
    reg::RegistryRoutines* reg_ = nullptr;
    bool bAnyMessages_ = false, bAnyAccounts_ = false, bAnyAddressBook_ = false;
    std::int32_t expectedEntries_ = 0;
    std::int32_t zippedCount_ = 0;
};

} // namespace mailstow::backup
