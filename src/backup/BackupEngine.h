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

// A failed run, in the page's words and the command-line tool's.
inline constexpr const char* kFailTitle = "Backup Fail";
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
    BackupEngine(cProcessItem& catalogue, Prompter& prompter, reg::RegistryPrimitives& registry);
    ~BackupEngine() override;
    BackupEngine(const BackupEngine&) = delete;
    BackupEngine& operator=(const BackupEngine&) = delete;

    void SetObserver(BackupObserver* observer) { observer_ = observer; }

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

    // The ready state: progress 0, no stage begun.
    void InitNow();
    // Runs the whole backup and reports Finished once; returns the success too.
    bool StartBackup();

    double Progress() const { return progress_; }
    long ProgressMax() const { return progressMax_; }
    // What failed the last run ("" after a success or a writer failure, whose
    // warning says it all).
    const std::string& LastError() const { return lastError_; }

  private:
    void StartStage(int stage);
    void SetProgressMax(long max);
    void SetProgress(double value);
    void AddProgress(double delta) { SetProgress(progress_ + delta); }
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
    reg::RegistryPrimitives& registry_;
    BackupObserver* observer_ = nullptr;

    long totalItem_ = 0;
    std::string zipFileName_, password_, comment_, tempDir_;
    // The password the archive is made with, taken from password_ once.
    std::string protection_;

    double progress_ = 0;
    long progressMax_ = 100;
    std::string lastError_;

    // Run state.
    reg::RegistryRoutines* reg_ = nullptr;
    bool bAnyMessages_ = false, bAnyAccounts_ = false, bAnyAddressBook_ = false;
    std::int32_t expectedEntries_ = 0;
    std::int32_t zippedCount_ = 0;
};

} // namespace mailstow::backup
