#pragma once

#include "archive/reader/cUnzip.h"
#include "restore/RegistryItemRestorer.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mailstow {
class Prompter;
namespace reg {
class RegistryRoutines;
class RegistryPrimitives;
} // namespace reg
} // namespace mailstow

namespace mailstow::restore {

class RestoreObserver;
class clsRestore;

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
    RestoreEngine(const clsRestore& plan, Prompter& prompter, reg::RegistryPrimitives& registry);
    ~RestoreEngine() override;
    RestoreEngine(const RestoreEngine&) = delete;
    RestoreEngine& operator=(const RestoreEngine&) = delete;

    void SetObserver(RestoreObserver* observer) { observer_ = observer; }

    const std::string& ZipFileName() const { return zipFileName_; }
    void SetZipFileName(const std::string& v) { zipFileName_ = v; }
    // With a trailing separator.
    const std::string& TempFolder() const { return tempFolder_; }
    void SetTempFolder(const std::string& v) { tempFolder_ = v; }
    const std::string& Password() const { return password_; }
    void SetPassword(const std::string& v) { password_ = v; }
    // 1 when Outlook Express is to be started at the end.
    long ShellOE() const { return shellOE_; }
    void SetShellOE(long v) { shellOE_ = v; }
    // The Outlook Express program the run found; "" when none is recorded.
    const std::string& OEFileName() const { return oeFileName_; }
    void SetOEFileName(const std::string& v) { oeFileName_ = v; }

    // Where relocated signature files go; the documents folder by default.
    void SetDocumentsFolder(const std::string& folder) {
        documents_ = folder;
        documentsSet_ = true;
    }

    void StartRestore();
    void InitNow();

    long Progress() const { return bar_; }
    // The bar always runs from 0 to 100.
    long ProgressMax() const { return kProgressMax; }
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
    // Copies the plain files of source into target (both with trailing separator),
    // and puts in place the files extracted beside target already; false when there
    // are none. progress gets the bar values; failed, when given, gets each target
    // file that could not be written (it keeps its old content).
    static bool CopyFolderFiles(const std::string& source, const std::string& target,
                                const std::function<void(long)>& progress, Prompter& prompter,
                                std::vector<std::unique_ptr<AtomicFile>> placed = {},
                                std::vector<std::string>* failed = nullptr);

  private:
    bool RestoreIdentity(long row);
    bool ExtractIdentity(long row);
    bool RestoreIdentityFiles(long row);
    void SetStep(int step);
    void SetBar(long value);
    void ShowFailure(const std::exception& e);

    void PasswordRequest(std::string& sPassword, bool& bCancel) override;
    void Progress(long lCount, const std::string& sMsg) override;
    void Idle() override;
    void MemberShare(double members) override;

    static constexpr long kProgressMax = 100;

    const clsRestore& plan_;
    Prompter& prompter_;
    reg::RegistryPrimitives& primitives_;
    RestoreObserver* observer_ = nullptr;

    std::string zipFileName_, tempFolder_, password_, oeFileName_;
    long shellOE_ = 0;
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
    // Members whose line has come, written or failed.
    long lMembersTold_ = 0;
    // A reader's failure line with the member's archive name replaced by its file.
    std::string NameTarget(const std::string& line);
    std::vector<std::string> rowFailures_;
    // The file each selected member of the row is written to, by the name the
    // archive reader's lines give it ("{id}\\Inbox.dbx").
    std::map<std::string, std::string> memberTargets_;
    // The folders that refused a member's file, in the order met.
    std::vector<std::string> refusedFolders_;
    std::vector<std::string> extractionFailures_;
};

} // namespace mailstow::restore
