#pragma once

#include "archive/cUnzip.h"
#include "restore/RegistryItemRestorer.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mailstow {

class Prompter;
class RestoreObserver;
class clsRestore;
namespace reg {
class RegistryRoutines;
class RegistryPrimitives;
} // namespace reg

inline constexpr const char* kReadyToRestoreText = "Ready to Restore";
inline constexpr const char* kRestoringText = "Restoring Outlook Express Data";
inline constexpr const char* kRestoreSuccessText =
    "Your Outlook Express data has been restored successfully!";
inline constexpr const char* kRestoreStoppedText =
    "There is at least one error happened in the course of restoring. ";
inline constexpr const char* kRestoreErrorPrompt =
    "Error! Maybe this is an invalid file!        \n\nDo you wish to continue? ";
inline constexpr const char* kStepCaptions[3] = {"Extracting data...", "Restoring Registry data...",
                                                 "Restoring Outlook Express Data Files..."};

// The restore engine: carries out the restore plan row by row, extracting each
// backed-up identity's members into the working folder, writing its registry items
// under the target identity and copying its store files and the address book.
// The restore page owns one, sets the properties and draws what the observer hears.
class RestoreEngine : private UnzipReceiver {
  public:
    // registry: the primitives to use (the platform registry when null).
    RestoreEngine(const clsRestore& plan, Prompter& prompter, RestoreObserver* observer = nullptr,
                  reg::RegistryPrimitives* registry = nullptr);
    ~RestoreEngine() override;

    std::string ZipFileName;
    std::string TempFolder; // with a trailing separator
    std::string Password;
    long ShellOE = 0;
    std::string OEFileName;

    // Where relocated signature files go; the documents folder by default.
    void SetDocumentsFolder(const std::string& folder) {
        documents_ = folder;
        documentsSet_ = true;
    }

    void StartRestore();
    void InitNow();

    long ProgressValue() const { return bar_; }
    int CurrentStep() const { return step_; }
    const std::string& FinishText() const { return finishText_; }
    bool ShellOffered() const { return shellOffered_; }
    // True when the run got to its finish frame.
    bool Completed() const { return completed_; }
    // The reader's report of every member the run could not extract (refused, bad
    // CRC, not decryptable, ...), one line each, naming the member.
    const std::vector<std::string>& ExtractionFailures() const { return extractionFailures_; }

    static std::string GetWabFileName(reg::RegistryRoutines& registry);
    static std::string GetOEFileName(reg::RegistryRoutines& registry);
    // Copies the plain files of source into target (both with trailing separator);
    // false when there are none. progress gets the bar values.
    static bool CopyFolderFiles(const std::string& source, const std::string& target,
                                const std::function<void(long)>& progress, Prompter& prompter);

  private:
    bool RestoreIdentity(long row);
    bool ExtractIdentity(long row);
    bool RestoreIdentityFiles(long row);
    void SetStep(int step);
    void SetBar(long value);
    void ShowFailure(const std::exception& e);

    void PasswordRequest(std::string& sPassword, bool& bCancel) override;
    void Progress(long lCount, const std::string& sMsg) override;

    const clsRestore& plan_;
    Prompter& prompter_;
    RestoreObserver* observer_;
    reg::RegistryPrimitives* primitives_;
    std::string documents_;
    bool documentsSet_ = false;

    // One run.
    std::unique_ptr<cUnzip> unzip_;
    std::unique_ptr<reg::RegistryRoutines> registry_;
    RestoreMarks marks_;
    std::string sTargetStoreRoot_;
    std::string sWabMember_;
    long lSelectedCount_ = 0;
    long lProgressTotal_ = 0;
    long bar_ = 0;
    int step_ = 0;
    std::string finishText_;
    bool shellOffered_ = false;
    bool completed_ = false;
    bool anyRowFailed_ = false;
    // Set when a signature file could only be kept inside the working folder.
    bool keepTempFolder_ = false;
    long lExtracted_ = 0;
    std::vector<std::string> rowFailures_;
    std::vector<std::string> extractionFailures_;
};

} // namespace mailstow
