#pragma once

#include <QWidget>

#include <string>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace mailstow {
class Prompter;
}

namespace mailstow::backup {

// The backup file page: where the archive goes, its password and its comment.
// CheckReady makes sure the archive can be written there without touching a file
// that is already there: the backup replaces that only once it has finished.
class ucBack2 : public QWidget {
    Q_OBJECT

  public:
    explicit ucBack2(Prompter& prompter, QWidget* parent = nullptr);

    // Makes the protection box and the comment usable.
    void SetEnabled(bool enabled);
    bool CheckReady();

    std::string ZipFileName() const;
    void SetZipFileName(const std::string& name);
    // "" while the protection box is clear, whatever was typed before.
    std::string Password() const;
    // A value that is not only blanks also ticks the protection box and fills the
    // confirmation.
    void SetPassword(const std::string& password);
    // Lines end with CR LF, as the archive stores them.
    std::string Comment() const;
    void SetComment(const std::string& comment);
    // Ask before an existing file is replaced (the silent run does not).
    bool PromptExist() const { return promptExist_; }
    void SetPromptExist(bool prompt) { promptExist_ = prompt; }

    // OE, the date in the short format with "/" made "-", and ".msw", in the
    // folder backups go to by default.
    static std::string DefaultZipFileName();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void chkProtect_Click();
    void cmdBrowse_Click();
    void txtComment_Change();
    bool CanCreate(const std::string& file);
    // Refuses with text, the focus on the first password box.
    bool RefusePassword(const std::string& text);

    Prompter& prompter_;
    QLineEdit* txtFileName_ = nullptr;
    QPushButton* cmdBrowse_ = nullptr;
    QCheckBox* chkProtect_ = nullptr;
    QLineEdit* txtPW1_ = nullptr;
    QLineEdit* txtPW2_ = nullptr;
    QPlainTextEdit* txtComment_ = nullptr;
    bool promptExist_ = true;
};

} // namespace mailstow::backup
