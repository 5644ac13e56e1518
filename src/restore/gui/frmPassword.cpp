/*
 * Builds the modal password prompt and keeps its outcome for the caller to read after exec
 * returns. The dialog starts out as cancelled, and the OK handler alone changes that, once it has
 * a text that is not blank. Every other way of closing therefore leaves the password empty and the
 * cancelled state set.
 */
#include "restore/gui/frmPassword.h"

#include "restore/password_prompt.h"
#include "ui/qt_text.h"
#include "util/Prompter.h"
#include "util/text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace mailstow::restore {

namespace {

// An archive password holds at most 12 bytes.
constexpr int kPasswordMaxLength = 12;

} // namespace

frmPassword::frmPassword(Prompter& prompter, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      prompter_(prompter) {
    setObjectName("frmPassword");
    setWindowTitle("Enter Password");
    setModal(true);
    if (parent)
        setWindowIcon(parent->window()->windowIcon());

    auto* lblPassword = new QLabel("Password:", this);
    lblPassword->setObjectName("lblPassword");
    txtPassword_ = new QLineEdit(this);
    txtPassword_->setObjectName("txtPassword");
    txtPassword_->setEchoMode(QLineEdit::Password);
    txtPassword_->setStyleSheet("lineedit-password-character: 42");
    txtPassword_->setMaxLength(kPasswordMaxLength);
    lblPassword->setBuddy(txtPassword_);

    auto* lblNote = new QLabel(kPasswordPromptNote, this);
    lblNote->setObjectName("lblNote");
    lblNote->setWordWrap(true);
    // With word wrap the label's height depends on its width; fixing the width gives the dialog a
    // definite size to take.
    lblNote->setFixedWidth(300);

    cmdOK_ = new QPushButton("OK", this);
    cmdOK_->setObjectName("cmdOK");
    // Enter in the password box presses the default button, so typing and Enter are enough.
    cmdOK_->setDefault(true);
    cmdOK_->setMinimumWidth(75);
    cmdCancel_ = new QPushButton("Cancel", this);
    cmdCancel_->setObjectName("cmdCancel");
    // A dialog's buttons are auto-default unless told otherwise, and Cancel would become the
    // default on getting the focus.
    cmdCancel_->setAutoDefault(false);
    cmdCancel_->setMinimumWidth(75);
    connect(cmdOK_, &QPushButton::clicked, this, &frmPassword::cmdOK_Click);
    // Escape and the close box reject the dialog too; Cancelled stays set.
    connect(cmdCancel_, &QPushButton::clicked, this, &QDialog::reject);

    auto* passwordRow = new QHBoxLayout;
    passwordRow->addWidget(lblPassword);
    passwordRow->addWidget(txtPassword_, 1);

    auto* left = new QVBoxLayout;
    left->addLayout(passwordRow);
    left->addWidget(lblNote);
    left->addStretch(1);

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(cmdOK_);
    buttons->addWidget(cmdCancel_);
    buttons->addStretch(1);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(12);
    layout->addLayout(left, 1);
    layout->addLayout(buttons);
    // Holds the dialog at its layout's size hint, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    txtPassword_->setFocus();
}

void frmPassword::cmdOK_Click() {
    // Blanks at the ends are dropped: "  abc " becomes "abc", and blanks alone count as nothing
    // typed, which keeps the prompt open.
    std::string typed = Trim(S(txtPassword_->text()));
    if (typed.empty()) {
        prompter_.MessageBox(kEnterPasswordText, Buttons::OK, Icon::Information);
        txtPassword_->setFocus();
        return;
    }
    // Both results are set before accept ends the dialog, so they are ready when exec returns.
    password_ = typed;
    cancelled_ = false;
    accept();
}

} // namespace mailstow::restore
