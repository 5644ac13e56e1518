#pragma once

#include <string>
#include <vector>

namespace mailstow {

class Prompter;

// One auto-backup script (".oes") in memory, and its file: a 65-byte header
// (format field, last run date, complemented password) followed by the backup
// file, the comment and the identity entries, all ANSI text, separated by NULs.
// Texts are held as UTF-8 and converted at the file.
class ScriptCFG {
  public:
    // Read and write failures are shown through the prompter, titled "WriteScriptFile".
    explicit ScriptCFG(Prompter& prompter);

    // Replaces the contents with the file's; true when the file is a script.
    // The caller makes sure the file exists.
    bool ReadScriptFile(const std::string& sScrFile);
    // False without touching the file when either list is empty. The file is
    // replaced as a whole or not at all, and is readable by its owner only.
    bool WriteScriptFile(const std::string& sScrFile);

    double LastBackupDate() const { return lastBackupDate_; }
    void SetLastBackupDate(double date) { lastBackupDate_ = date; }
    const std::string& Password() const { return password_; }
    void SetPassword(const std::string& password) { password_ = password; }
    const std::string& BackupFile() const { return backupFile_; }
    void SetBackupFile(const std::string& file) { backupFile_ = file; }
    const std::string& Comments() const { return comments_; }
    void SetComments(const std::string& comments) { comments_ = comments; }
    const std::vector<std::string>& Identities() const { return identities_; }
    void SetIdentities(std::vector<std::string> names) { identities_ = std::move(names); }
    const std::vector<std::string>& IDdetails() const { return idDetails_; }
    void SetIDdetails(std::vector<std::string> flags) { idDetails_ = std::move(flags); }
    int Interval() const { return interval_; }
    void SetInterval(int days) { interval_ = days; }
    bool OverwriteFile() const { return overwriteFile_; }
    void SetOverwriteFile(bool overwrite) { overwriteFile_ = overwrite; }

    static constexpr int kHeaderSize = 65;
    static constexpr int kFormatSize = 45;
    static constexpr int kPasswordSize = 12;
    // Shorter files are not scripts at all and are refused without a message.
    static constexpr int kMinimumSize = 50;
    // Longer files are refused with a message.
    static constexpr long long kMaximumSize = 1024 * 1024;
    // The same 32 characters in every script; never change it, or old scripts
    // stop reading.
    static constexpr const char* kBanner = "Mailstow Auto-Backup Script File";
    static std::string FormatField();

  private:
    // The file's bytes; false, with the message to show, when the lists cannot be
    // written.
    bool Serialize(std::string& out, std::string& failure) const;
    void ParseBody(const std::string& body);
    void ShowError(const std::string& description);

    Prompter* prompter_;
    double lastBackupDate_;
    std::string password_;
    std::string backupFile_;
    std::string comments_;
    std::vector<std::string> identities_;
    std::vector<std::string> idDetails_;
    int interval_ = 0;
    bool overwriteFile_ = false;
};

} // namespace mailstow
