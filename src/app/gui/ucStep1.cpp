#include "app/gui/ucStep1.h"

#include <QButtonGroup>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

namespace mailstow {

namespace {

struct Option {
    const char* caption;
    const char* label;
};

const Option kOptions[4] = {
    {"Backup Outlook Express data",
     "Saves email and news messages, accounts, address book, message rules, list of blocked "
     "senders, and signatures to a single backup file."},
    {"Restore Outlook Express data from a backup file",
     "Restores the saved data back to Outlook Express from a previously backup file. (.MSW)"},
    {"Config Auto-Backup Script",
     "Setting up your auto-backup script, the software can backup the Outlook Express data "
     "automatically while system starting."},
    {"Export messages and contacts to other mail programs",
     "Messages as mbox, Maildir or .eml files, contacts as vCards."},
};

} // namespace

ucStep1::ucStep1(QWidget* parent) : QWidget(parent) {
    setObjectName("ucStep1");

    auto* lblTitle = new QLabel("What do you want to do?", this);
    lblTitle->setObjectName("lblTitle");
    QFont bold = lblTitle->font();
    bold.setBold(true);
    lblTitle->setFont(bold);

    auto* layout = new QVBoxLayout(this);
    // Four tasks fill the page: margins and gaps kept small so no text is squeezed.
    layout->setContentsMargins(12, 8, 12, 0);
    layout->addWidget(lblTitle);
    layout->addSpacing(6);

    group_ = new QButtonGroup(this);
    for (short i = 0; i < 4; ++i) {
        auto* opt = new QRadioButton(kOptions[i].caption, this);
        opt->setObjectName(QString("optMethod%1").arg(i));
        opt->setFont(bold);
        group_->addButton(opt, i);
        lblMethod_[i] = new QLabel(kOptions[i].label, this);
        lblMethod_[i]->setObjectName(QString("lblMethod%1").arg(i));
        lblMethod_[i]->setWordWrap(true);
        // Under the option's text, not under its circle.
        lblMethod_[i]->setIndent(20);
        layout->addWidget(opt);
        layout->addWidget(lblMethod_[i]);
        layout->addSpacing(2);
    }
    layout->addStretch(1);
    group_->button(kBackup)->setChecked(true);
}

short ucStep1::Method() const {
    return static_cast<short>(group_->checkedId());
}

QRadioButton* ucStep1::optMethod(short method) const {
    return qobject_cast<QRadioButton*>(group_->button(method));
}

void ucStep1::SetMethod(short method) {
    QRadioButton* opt = optMethod(method);
    if (!opt)
        return;
    opt->setChecked(true);
}

void ucStep1::SetAvailable(short method, bool available) {
    QRadioButton* opt = optMethod(method);
    if (!opt)
        return;
    const char* tip = available ? "" : "Not available in this version yet.";
    opt->setEnabled(available);
    opt->setToolTip(tip);
    lblMethod_[method]->setEnabled(available);
    lblMethod_[method]->setToolTip(tip);
}

} // namespace mailstow
