#include "restore/BackupOpener.h"

#include "backup/backup_layout.h"
#include "backup/id_list.h"
#include "environment/ItemKind.h"
#include "environment/cProcessItem.h"
#include "restore/clsRestore.h"
#include "restore/password_prompt.h"
#include "restore/restore_paths.h"
#include "util/Error.h"
#include "util/Prompter.h"
#include "util/fileutil.h"

#include <filesystem>
#include <system_error>

namespace mailstow::restore {

namespace fs = std::filesystem;

BackupOpener::BackupOpener(clsRestore& plan, const cProcessItem& catalogue, Prompter& prompter)
    : plan_(plan), catalogue_(catalogue), prompter_(prompter) {}

void BackupOpener::Browse() {
    FileDialog dialog;
    dialog.title = "Open";
    dialog.filter = "Backup Files(*.msw)|*.msw";
    dialog.defaultExt = "msw";
    dialog.initialPath = restoreFile_;
    std::optional<std::string> chosen = prompter_.OpenFile(dialog);
    if (!chosen)
        return;
    if (OpenBackup(*chosen))
        restoreFile_ = *chosen;
    else if (restoreFile_.empty() || !bPasswordCancelled_)
        restoreFile_.clear();
}

void BackupOpener::Loadbackupfile() {
    if (!OpenBackup(restoreFile_))
        restoreFile_.clear();
}

bool BackupOpener::CheckReady() {
    // A name typed after a backup was opened is not what the page shows: that file
    // is opened first, or the one in force comes back into the box.
    if (backupOpen_ && !restoreFile_.empty() && restoreFile_ != openedFile_ &&
        !OpenBackup(restoreFile_)) {
        restoreFile_ = backupOpen_ ? openedFile_ : std::string();
        return false;
    }
    if (!restoreFolder_.empty() && !restoreFile_.empty())
        return true;
    prompter_.MessageBox(kChooseBackupFirstText, Buttons::OK, Icon::Information);
    return false;
}

void BackupOpener::ForgetFolder(bool remove) {
    if (remove && !restoreFolder_.empty())
        DeleteFolderTree(restoreFolder_);
    restoreFolder_.clear();
    backupOpen_ = false;
    openedFile_.clear();
}

bool BackupOpener::OpenBackup(const std::string& file) {
    bPasswordCancelled_ = false;
    typedPassword_.reset();
    try {
        if (restoreFolder_.empty()) {
            restoreFolder_ = MakeTempFolder(&prompter_);
            if (restoreFolder_.empty())
                throw Error("Cannot create a working folder.");
        }
        const std::string list = restoreFolder_ + backup::kIdListMember;
        // An earlier archive's list must never pass for this one's.
        std::error_code ec;
        fs::remove(fs::path(list), ec);
        if (fs::exists(fs::symlink_status(fs::path(list), ec)))
            throw Error("Cannot replace " + list);

        cUnzip unzip;
        unzip.SetReceiver(this);
        unzip.SetZipFile(file);
        unzip.Directory();
        long found = 0;
        for (long n = 1; n <= unzip.FileCount(); ++n) {
            unzip.SetFileSelected(n, false);
            if (found == 0 && unzip.Filename(n) == backup::kIdListMember)
                found = n;
        }
        if (found != 0) {
            backup::CheckIdListSize(unzip.Members()[static_cast<size_t>(found - 1)].Size64);
            unzip.SetFileSelected(found, true);
            unzip.SetOverwriteExisting(true);
            unzip.SetUnzipFolder(restoreFolder_);
            unzip.Unzip();
        }

        if (!FileExists(list)) {
            if (bPasswordCancelled_ && backupOpen_)
                return false; // the backup opened before stays in force, with its password
            prompter_.MessageBox(kIncorrectBackupText, Buttons::OK, Icon::Critical);
            ForgetFolder(true);
            return false;
        }
        if (bPasswordCancelled_)
            return false;
        if (!ReadIDlist())
            return false;
        // The password belongs to the backup now in force; one that asked for none
        // leaves it as it was.
        if (typedPassword_)
            password_ = *typedPassword_;
        comment_ = unzip.Comment();
        backupOpen_ = true;
        openedFile_ = file;
        return true;
    } catch (const std::exception& e) {
        const auto* err = dynamic_cast<const Error*>(&e);
        prompter_.MessageBox(e.what(), Buttons::OK, Icon::Critical, err ? err->Source() : "");
        // Nothing names the folder any more, so nothing else would remove it.
        ForgetFolder(true);
        return false;
    }
}

bool BackupOpener::ReadIDlist() {
    std::optional<std::vector<backup::IdRecord>> records =
        backup::ReadIdListFile(restoreFolder_ + backup::kIdListMember);
    if (!records)
        return false;
    plan_.ClearData();
    for (const backup::IdRecord& r : *records) {
        // The key name names a folder inside the working folder.
        if (!IsPlainComponent(r.keyName))
            continue;
        plan_.AddItemData(r.displayName, r.keyName, r.itemFlags, "False", "", "", kNoItemFlags);
        int target = catalogue_.FindByName(r.displayName);
        if (target > 0) {
            plan_.SetItemValue(clsRestore::Selected, "True", -1);
            plan_.SetItemValue(clsRestore::ToID, catalogue_.IdentitiesID[target - 1], -1);
            plan_.SetItemValue(clsRestore::ToIDName, catalogue_.Identities[target - 1], -1);
            plan_.SetItemValue(clsRestore::ToRestoreDetail, r.itemFlags, -1);
        }
    }
    return true;
}

void BackupOpener::PasswordRequest(std::string& sPassword, bool& bCancel) {
    std::optional<std::string> typed = AskArchivePassword(prompter_);
    if (!typed) {
        bCancel = true;
        bPasswordCancelled_ = true;
        // The backup opened before, if any, keeps its password.
        if (!backupOpen_)
            password_.clear();
        return;
    }
    sPassword = *typed;
    typedPassword_ = *typed;
}

} // namespace mailstow::restore
