#include "autobackup/gui/frmConfig.h"

#include "autobackup/autostart.h"
#include "autobackup/run_value.h"
#include "autobackup/silent_run.h"
#include "ui/UpDown.h"
#include "ui/qt_text.h"
#include "util/Prompter.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <exception>

namespace mailstow {

namespace {

// 6525 by 4245 twips at 15 twips a pixel.
constexpr int kWidth = 435;
constexpr int kHeight = 283;
constexpr int kMinArrows = 1;
constexpr int kMaxArrows = 300;
constexpr const char* kDefaultIntervalText = "7";

const char* const kSavedQuestion =
    "Save auto-backup settings successfully!        \n\nDo you want to quit Mailstow now ?";
const char* const kNotSaved = "The auto-backup settings were not saved.\n\n";

} // namespace

frmConfig::frmConfig(Prompter& prompter, reg::RegistryPrimitives& registry, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      prompter_(prompter), registry_(registry) {
    setObjectName("frmConfig");
    setWindowTitle("Config Auto-backup Script");
    setFixedSize(kWidth, kHeight);

    chkEnable_ = new QCheckBox("Enabled Auto Backup", this);
    chkEnable_->setObjectName("chkEnable");

    fraScript_ = new QGroupBox(this);
    fraScript_->setObjectName("fraScript");
    auto* lblScript = new QLabel("Script File:", fraScript_);
    txtScript_ = new QLineEdit(fraScript_);
    txtScript_->setObjectName("txtScript");
    txtScript_->setReadOnly(true);
    lblScript->setBuddy(txtScript_);
    cmdBrowse_ = new QPushButton("Browse...", fraScript_);
    cmdBrowse_->setObjectName("cmdBrowse");
    cmdBrowse_->setAutoDefault(false);
    auto* scriptLayout = new QGridLayout(fraScript_);
    scriptLayout->addWidget(lblScript, 0, 0, 1, 2);
    scriptLayout->addWidget(txtScript_, 1, 0);
    scriptLayout->addWidget(cmdBrowse_, 1, 1);

    fraExists_ = new QGroupBox("Backup file exists", this);
    fraExists_->setObjectName("fraExists");
    optOverwrite_[1] = new QRadioButton("Auto Rename", fraExists_);
    optOverwrite_[1]->setObjectName("optOverwrite1");
    optOverwrite_[0] = new QRadioButton("Overwrite the existing backup file", fraExists_);
    optOverwrite_[0]->setObjectName("optOverwrite0");
    optOverwrite_[1]->setChecked(true);
    auto* existsLayout = new QVBoxLayout(fraExists_);
    existsLayout->addWidget(optOverwrite_[1]);
    existsLayout->addWidget(optOverwrite_[0]);
    existsLayout->addStretch(1);

    fraSetting_ = new QGroupBox("Setting", this);
    fraSetting_->setObjectName("fraSetting");
    auto* lblInterval = new QLabel("Auto-backup Interval", fraSetting_);
    txtInterval_ = new QLineEdit(kDefaultIntervalText, fraSetting_);
    txtInterval_->setObjectName("txtInterval");
    txtInterval_->setMaxLength(3);
    txtInterval_->setFixedWidth(40);
    // Keys are filtered as they come; this keeps pasted or dropped text to digits too.
    txtInterval_->setValidator(
        new QRegularExpressionValidator(QRegularExpression("[0-9]*"), txtInterval_));
    txtInterval_->installEventFilter(this);
    lblInterval->setBuddy(txtInterval_);
    vscroll1_ = new UpDown(fraSetting_);
    vscroll1_->setObjectName("VScroll1");
    vscroll1_->SetRange(kMinArrows, kMaxArrows);
    vscroll1_->SetValue(7);
    vscroll1_->setFixedHeight(txtInterval_->sizeHint().height());
    auto* lblDays = new QLabel("Day(s)", fraSetting_);
    auto* intervalRow = new QHBoxLayout;
    intervalRow->setSpacing(2);
    intervalRow->addWidget(txtInterval_);
    intervalRow->addWidget(vscroll1_);
    intervalRow->addSpacing(6);
    intervalRow->addWidget(lblDays);
    intervalRow->addStretch(1);
    auto* settingLayout = new QVBoxLayout(fraSetting_);
    settingLayout->addWidget(lblInterval);
    settingLayout->addLayout(intervalRow);
    settingLayout->addStretch(1);

    cmdSave_ = new QPushButton("OK", this);
    cmdSave_->setObjectName("cmdSave");
    cmdSave_->setDefault(true);
    cmdCancel_ = new QPushButton("Cancel", this);
    cmdCancel_->setObjectName("cmdCancel");
    cmdCancel_->setAutoDefault(false);

    auto* frames = new QHBoxLayout;
    frames->addWidget(fraExists_, 1);
    frames->addWidget(fraSetting_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdSave_);
    buttons->addWidget(cmdCancel_);
    auto* all = new QVBoxLayout(this);
    all->addWidget(chkEnable_);
    all->addWidget(fraScript_);
    all->addLayout(frames, 1);
    all->addLayout(buttons);

    setTabOrder(chkEnable_, cmdBrowse_);
    setTabOrder(cmdBrowse_, optOverwrite_[1]);
    setTabOrder(optOverwrite_[1], optOverwrite_[0]);
    setTabOrder(optOverwrite_[0], txtInterval_);
    setTabOrder(txtInterval_, vscroll1_);
    setTabOrder(vscroll1_, cmdSave_);
    setTabOrder(cmdSave_, cmdCancel_);

    connect(chkEnable_, &QCheckBox::toggled, this, &frmConfig::chkEnable_Click);
    connect(cmdBrowse_, &QPushButton::clicked, this, &frmConfig::cmdBrowse_Click);
    connect(cmdSave_, &QPushButton::clicked, this, &frmConfig::cmdSave_Click);
    // Escape answers Cancel, as a dialog's reject does.
    connect(cmdCancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(txtInterval_, &QLineEdit::editingFinished, this, &frmConfig::txtInterval_Validate);
    connect(vscroll1_, &UpDown::Change, this, &frmConfig::VScroll1_Change);

    Form_Load();
}

void frmConfig::Form_Load() {
    if (QWidget* owner = parentWidget())
        setWindowIcon(owner->windowIcon());
    RunValueSettings settings;
    try {
        settings = ReadRunValueText(ReadRunValue(registry_), ProgramFilePath());
    } catch (...) {
        // A registry that cannot be read holds no Run value.
    }
    loading_ = true;
    // Nothing starts at log-on without the autostart entry, so a Run value alone
    // does not show as set up.
    if (!settings.enabled || !AutostartEntryExists()) {
        chkEnable_->setChecked(false);
        loading_ = false;
        EnableSettings(false);
        return;
    }
    chkEnable_->setChecked(true);
    if (!settings.script.empty())
        txtScript_->setText(Q(settings.script));
    if (!settings.interval.empty()) {
        txtInterval_->setText(Q(settings.interval));
        bool whole = false;
        const int days = Q(settings.interval).toInt(&whole);
        if (whole)
            vscroll1_->SetValue(days);
    }
    optOverwrite_[settings.overwrite ? 0 : 1]->setChecked(true);
    EnableSettings(true);
}

void frmConfig::EnableSettings(bool enabled) {
    for (QWidget* w :
         {static_cast<QWidget*>(txtScript_), static_cast<QWidget*>(cmdBrowse_),
          static_cast<QWidget*>(fraScript_), static_cast<QWidget*>(fraExists_),
          static_cast<QWidget*>(fraSetting_), static_cast<QWidget*>(optOverwrite_[0]),
          static_cast<QWidget*>(optOverwrite_[1]), static_cast<QWidget*>(txtInterval_)})
        w->setEnabled(enabled);
}

std::string frmConfig::ChooseScriptFile() {
    FileDialog dialog;
    dialog.title = "Open";
    dialog.filter = "Script Files(*.oes)|*.oes";
    dialog.defaultExt = "oes";
    dialog.initialPath = S(txtScript_->text());
    return prompter_.OpenFile(dialog).value_or("");
}

void frmConfig::chkEnable_Click() {
    if (loading_) {
        loading_ = false;
        return;
    }
    if (chkEnable_->isChecked()) {
        const std::string script = ChooseScriptFile();
        if (!script.empty()) {
            txtScript_->setText(Q(script));
            EnableSettings(true);
            cmdBrowse_->setFocus();
            return;
        }
        // Runs this handler again for the cleared box.
        chkEnable_->setChecked(false);
    }
    EnableSettings(false);
}

void frmConfig::cmdBrowse_Click() {
    const std::string script = ChooseScriptFile();
    if (!script.empty())
        txtScript_->setText(Q(script));
}

void frmConfig::cmdSave_Click() {
    // A click on OK takes the focus from the box first, which checks it.
    txtInterval_Validate();
    if (txtScript_->text().isEmpty())
        return;
    // A failure is told, and the window stays for another try or Cancel: a log-on
    // that starts nothing must not look set up.
    std::string failure;
    bool saved = false;
    try {
        if (!chkEnable_->isChecked())
            saved = DeleteRunValue(registry_, &failure);
        else
            saved = WriteRunValue(registry_, ProgramFilePath(), S(txtScript_->text()),
                                  S(txtInterval_->text()), optOverwrite_[0]->isChecked(), &failure);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!saved) {
        prompter_.MessageBox(std::string(kNotSaved) + failure, Buttons::OK, Icon::Critical);
        return;
    }
    quit_ = prompter_.MessageBox(kSavedQuestion, Buttons::OKCancel, Icon::Question) == Answer::OK;
    accept();
}

void frmConfig::txtInterval_Validate() {
    const double days = LeadingNumber(S(txtInterval_->text()));
    if (days < kMinArrows || days > kMaxArrows)
        txtInterval_->setText(kDefaultIntervalText);
}

void frmConfig::VScroll1_Change(int value) {
    txtInterval_->setText(QString::number(value));
}

bool frmConfig::eventFilter(QObject* watched, QEvent* event) {
    if (watched == txtInterval_ && event->type() == QEvent::KeyPress) {
        // Only digits and Backspace are typed; keys that type nothing (arrows,
        // Delete, Tab) move or edit as ever.
        auto* key = static_cast<QKeyEvent*>(event);
        const QString text = key->text();
        const bool types = !text.isEmpty() && key->key() != Qt::Key_Delete &&
                           key->key() != Qt::Key_Tab && key->key() != Qt::Key_Backtab &&
                           key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter &&
                           key->key() != Qt::Key_Escape;
        if (types && key->key() != Qt::Key_Backspace &&
            !(text.size() == 1 && text[0] >= '0' && text[0] <= '9'))
            return true;
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace mailstow
