#pragma once

#include <QDialog>

#include <string>

class QLineEdit;
class QPushButton;

namespace mailstow {
class Prompter;
}

namespace mailstow::restore {

// The password prompt of an encrypted backup, shown each time the archive reader
// asks while the restore file page opens a backup.
class frmPassword : public QDialog {
    Q_OBJECT

  public:
    explicit frmPassword(Prompter& prompter, QWidget* parent = nullptr);

    // The confirmed text without blanks at either end.
    std::string Password() const { return password_; }
    // True unless OK closed the prompt with a password.
    bool Cancelled() const { return cancelled_; }

    QLineEdit* txtPassword() const { return txtPassword_; }
    QPushButton* cmdOK() const { return cmdOK_; }
    QPushButton* cmdCancel() const { return cmdCancel_; }

  private:
    void cmdOK_Click();

    Prompter& prompter_;
    QLineEdit* txtPassword_ = nullptr;
    QPushButton* cmdOK_ = nullptr;
    QPushButton* cmdCancel_ = nullptr;
    std::string password_;
    bool cancelled_ = true;
};

} // namespace mailstow::restore
