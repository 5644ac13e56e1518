#pragma once

#include "archive/reader/cUnzip.h"

#include <optional>
#include <string>

namespace mailstow {
class Prompter;
class cProcessItem;
} // namespace mailstow

namespace mailstow::restore {

class clsRestore;

inline constexpr const char* kIncorrectBackupText =
    "Incorrect backup file or password, please choose another file.";
inline constexpr const char* kChooseBackupFirstText =
    "Click Browse button to choose a Backup file first !";

// Opening a backup for the restore: extracts only "IdList.lst" into a working
// folder made once and reused, asks for the password, reads the list into the
// restore plan with the automatic mapping by display name. The restore file page
// owns one and draws RestoreFile and Comment.
class BackupOpener : private UnzipReceiver {
  public:
    BackupOpener(clsRestore& plan, const cProcessItem& catalogue, Prompter& prompter);

    // The name box.
    const std::string& RestoreFile() const { return restoreFile_; }
    void SetRestoreFile(const std::string& file) { restoreFile_ = file; }
    // The working folder with a trailing separator; "" until an attempt made one.
    const std::string& RestoreFolder() const { return restoreFolder_; }
    void SetRestoreFolder(const std::string&) {}
    const std::string& Password() const { return password_; }
    void SetPassword(const std::string& password) { password_ = password; }
    bool PasswordCancelled() const { return bPasswordCancelled_; }
    // The opened archive's comment.
    const std::string& Comment() const { return comment_; }

    // Shows the open dialog and opens the chosen file.
    void Browse();
    // Opens the file in the name box; clears the box unless that succeeds.
    void Loadbackupfile();
    // True when a backup has been opened and the name box is not empty. A name
    // changed since is opened first; when that fails, false with the box back on
    // the file in force.
    bool CheckReady();
    // One opening attempt; true when the backup is open.
    bool OpenBackup(const std::string& file);
    // Reads RestoreFolder's "IdList.lst" into the plan.
    bool ReadIDlist();

  private:
    void PasswordRequest(std::string& sPassword, bool& bCancel) override;
    void ForgetFolder(bool remove);

    clsRestore& plan_;
    const cProcessItem& catalogue_;
    Prompter& prompter_;
    std::string restoreFile_;
    // The file whose identities and comment are in force.
    std::string openedFile_;
    std::string restoreFolder_;
    std::string password_;
    // What the prompt of the current attempt answered, until the attempt succeeds.
    std::optional<std::string> typedPassword_;
    std::string comment_;
    bool bPasswordCancelled_ = false;
    // The folder holds the list of a backup that is still in force.
    bool backupOpen_ = false;
};

} // namespace mailstow::restore
