#pragma once

#include <QWidget>

#include <memory>
#include <string>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace mailstow {
class Prompter;
class cProcessItem;
} // namespace mailstow

namespace mailstow::restore {

class BackupOpener;
class clsRestore;

// The restore file page: the backup to restore from, opened with the backup opener,
// which fills the restore plan; the archive's comment is shown under it.
class ucRestor1 : public QWidget {
    Q_OBJECT

  public:
    ucRestor1(clsRestore& plan, const cProcessItem& catalogue, Prompter& prompter,
              QWidget* parent = nullptr);
    ~ucRestor1() override;

    // True when a backup has been opened and the name box is not empty.
    bool CheckReady();
    // Opens the backup named in the name box; clears the box unless that succeeds.
    void Loadbackupfile();
    // Reads the opened backup's identity list into the plan again.
    bool ReadIDlist();

    // The name box.
    std::string RestoreFile() const;
    void SetRestoreFile(const std::string& file);
    // The working folder, with a trailing separator; "" before the first attempt.
    std::string RestoreFolder() const;
    void SetRestoreFolder(const std::string&) {}
    std::string Password() const;
    void SetPassword(const std::string& password);
    // A password prompt was cancelled during the last attempt.
    bool PasswordCancelled() const;
    // What the comment box shows, lines ending with LF.
    std::string Comment() const;

    QLineEdit* txtFileName() const { return txtFileName_; }
    QPushButton* cmdBrowse() const { return cmdBrowse_; }
    QPlainTextEdit* txtComment() const { return txtComment_; }

  public slots:
    void cmdBrowse_Click();

  private:
    // The page's way to the user: everything through the window's prompter, except
    // that the archive's password requests show frmPassword over the page.
    class PagePrompter;

    // The box and the opener's idea of the name are kept in step around each call.
    void NameToOpener();
    void ShowOpened();

    std::unique_ptr<PagePrompter> pagePrompter_;
    std::unique_ptr<BackupOpener> opener_;
    QLineEdit* txtFileName_ = nullptr;
    QPushButton* cmdBrowse_ = nullptr;
    QPlainTextEdit* txtComment_ = nullptr;
};

} // namespace mailstow::restore
