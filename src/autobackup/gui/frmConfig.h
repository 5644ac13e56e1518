#pragma once

#include <QDialog>

#include <string>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace mailstow {

class Prompter;
class UpDown;
namespace reg {
class RegistryPrimitives;
}

// The auto-backup configuration: points the Run value (and on Linux the autostart
// entry) at an existing script, with the interval in days and what to do when the
// backup file exists. It never writes a script itself.
class frmConfig : public QDialog {
    Q_OBJECT

  public:
    // The settings load from the Run value in registry.
    frmConfig(Prompter& prompter, reg::RegistryPrimitives& registry, QWidget* parent = nullptr);

    // OK was pressed and the user chose to quit the program as well.
    bool QuitRequested() const { return quit_; }

    void EnableSettings(bool enabled);
    // The script chosen in the open dialog; "" when cancelled.
    std::string ChooseScriptFile();

    QCheckBox* chkEnable() const { return chkEnable_; }
    QLineEdit* txtScript() const { return txtScript_; }
    QPushButton* cmdBrowse() const { return cmdBrowse_; }
    // 1 "Auto Rename", 0 "Overwrite the existing backup file".
    QRadioButton* optOverwrite(int index) const { return optOverwrite_[index]; }
    QLineEdit* txtInterval() const { return txtInterval_; }
    UpDown* VScroll1() const { return vscroll1_; }
    QPushButton* cmdSave() const { return cmdSave_; }
    QPushButton* cmdCancel() const { return cmdCancel_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void Form_Load();
    void chkEnable_Click();
    void cmdBrowse_Click();
    void cmdSave_Click();
    void txtInterval_Validate();
    void VScroll1_Change(int value);

    Prompter& prompter_;
    reg::RegistryPrimitives& registry_;
    bool loading_ = false;
    bool quit_ = false;

    QCheckBox* chkEnable_ = nullptr;
    QGroupBox* fraScript_ = nullptr;
    QLineEdit* txtScript_ = nullptr;
    QPushButton* cmdBrowse_ = nullptr;
    QGroupBox* fraExists_ = nullptr;
    QRadioButton* optOverwrite_[2] = {};
    QGroupBox* fraSetting_ = nullptr;
    QLineEdit* txtInterval_ = nullptr;
    UpDown* vscroll1_ = nullptr;
    QPushButton* cmdSave_ = nullptr;
    QPushButton* cmdCancel_ = nullptr;
};

} // namespace mailstow
