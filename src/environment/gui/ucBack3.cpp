#include "environment/gui/ucBack3.h"

#include "environment/process_query.h"
#include "util/Error.h"
#include "util/Prompter.h"
#include "util/fileutil.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QLabel>
#include <QVBoxLayout>

namespace mailstow {

namespace {

constexpr int kFirstInterval = 200;
constexpr int kLaterInterval = 400;

QLabel* RedLabel(const char* text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, Qt::red);
    label->setPalette(colours);
    label->hide();
    return label;
}

} // namespace

ucBack3::ucBack3(Prompter& prompter, QWidget* parent) : QWidget(parent), prompter_(prompter) {
    setObjectName("ucBack3");

    auto* title = new QLabel("Close Outlook Express and Windows Messenger", this);
    title->setObjectName("lblTitle");
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);

    auto* text = new QLabel("In order to backup your Outlook Express and Windows Messenger "
                            "correctly, You must close Outlook Express and Windows Messenger "
                            "before proceeding to the next step of the backup procedure.",
                            this);
    text->setObjectName("lblText");
    text->setWordWrap(true);

    chkOE_ = new QCheckBox("Outlook Express is not running", this);
    chkOE_->setObjectName("chkOE");
    chkMessenger_ = new QCheckBox("Windows Messenger is not running", this);
    chkMessenger_->setObjectName("chkMessenger");

    lblAutoCheck_ = RedLabel("Auto-Checking now, Please wait...", this);
    lblAutoCheck_->setObjectName("lblAutoCheck");
    lblDone_ = RedLabel("Done!", this);
    lblDone_->setObjectName("lblDone");

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addWidget(text);
    layout->addSpacing(12);
    layout->addWidget(chkOE_);
    layout->addWidget(chkMessenger_);
    layout->addSpacing(12);
    layout->addWidget(lblAutoCheck_);
    layout->addWidget(lblDone_);
    layout->addStretch(1);

    Timer1.setObjectName("Timer1");
    Timer1.setSingleShot(true);
    Timer1.setInterval(kFirstInterval);
}

void ucBack3::Pause() {
    Timer1.start();
    // A prompter whose yields run no event loop would never let the timer fire: the
    // pause then ends when its time is up.
    QDeadlineTimer due(Timer1.interval());
    while (Timer1.isActive() && !due.hasExpired()) {
        prompter_.Yield();
        // Sleeps until the next event, the timer's at the latest, rather than spinning.
        if (Timer1.isActive())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    Timer1.stop();
}

void ucBack3::CheckRunning() {
    if (!IsWindowsNT())
        return;
    lblAutoCheck_->show();
    lblDone_->hide();
    try {
        Pause();
        chkOE_->setChecked(QueryProcessByName("msimn.exe").empty());
        Pause();
        chkMessenger_->setChecked(QueryProcessByName("msmsgs.exe").empty());
        prompter_.Yield();
        lblDone_->show();
        Timer1.setInterval(kLaterInterval);
        Pause();
    } catch (const Error& e) {
        // Neither is known to be closed now: the user has to confirm both.
        chkOE_->setChecked(false);
        chkMessenger_->setChecked(false);
        lblDone_->hide();
        lblAutoCheck_->hide();
        prompter_.MessageBox(e.Description(), Buttons::OK, Icon::Critical);
        return;
    }
    lblDone_->hide();
    lblAutoCheck_->hide();
}

bool ucBack3::CheckReady() {
    if (chkOE_->isChecked() && chkMessenger_->isChecked())
        return true;
    prompter_.MessageBox("You must close Outlook Express and Windows messenger to continue.",
                         Buttons::OK, Icon::Information);
    return false;
}

bool ucBack3::OEvalue() const {
    return chkOE_->isChecked();
}

void ucBack3::SetOEvalue(bool notRunning) {
    chkOE_->setChecked(notRunning);
}

bool ucBack3::MessengerValue() const {
    return chkMessenger_->isChecked();
}

void ucBack3::SetMessengerValue(bool notRunning) {
    chkMessenger_->setChecked(notRunning);
}

} // namespace mailstow
