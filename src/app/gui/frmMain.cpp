#include "app/gui/frmMain.h"

#include "util/Error.h"
#include "util/Prompter.h"
#include "util/fileutil.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace mailstow {

namespace {

// 8745 by 5010 twips at 15 twips a pixel.
constexpr int kWidth = 583;
constexpr int kHeight = 334;

const char* const kWelcomeText =
    "<p style=\"font-family:'MS Sans Serif'; font-size:8pt\"><b>Mailstow</b> "
    "<span style=\"color:blue\">allows you to back up and restore your Outlook Express data in "
    "minutes. </span></p>"
    "<p style=\"font-family:'MS Sans Serif'; font-size:8pt\">It saves email and news messages, "
    "accounts, address book, message rules, list of blocked senders, and signatures to a single "
    "backup file; and restores the saved data back to Outlook Express.</p>"
    "<p style=\"font-family:'MS Sans Serif'; font-size:8pt\">Your data stays on this computer: "
    "Mailstow writes nothing but the backup files you choose.</p>";

} // namespace

frmMain::frmMain(Prompter& prompter, QWidget* parent) : QWidget(parent), prompter_(prompter) {
    setObjectName("frmMain");
    setWindowTitle(kAppTitle);
    setFixedSize(kWidth, kHeight);
    setWindowFlags(windowFlags() & ~Qt::WindowMaximizeButtonHint);

    auto* picture = new QLabel(this);
    picture->setObjectName("imgLeft");
    picture->setFixedWidth(120);
    picture->setStyleSheet("background-color: #1f4e79;");

    pages_ = new QStackedWidget(this);
    pages_->addWidget(MakeWelcomePage());

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);

    auto* cmdAbout = new QPushButton("About...", this);
    auto* cmdHelp = new QPushButton("Help...", this);
    cmdBack_ = new QPushButton("< Back", this);
    cmdNext_ = new QPushButton("Next >", this);
    cmdCancel_ = new QPushButton("Cancel", this);
    cmdAbout->setObjectName("cmdAbout");
    cmdHelp->setObjectName("cmdHelp");
    cmdBack_->setObjectName("cmdBack");
    cmdNext_->setObjectName("cmdNext");
    cmdCancel_->setObjectName("cmdCancel");
    cmdCancel_->setShortcut(Qt::Key_Escape);
    cmdNext_->setDefault(true);
    connect(cmdAbout, &QPushButton::clicked, this, &frmMain::cmdAbout_Click);
    connect(cmdHelp, &QPushButton::clicked, this, &frmMain::cmdHelp_Click);
    connect(cmdBack_, &QPushButton::clicked, this, &frmMain::cmdBack_Click);
    connect(cmdNext_, &QPushButton::clicked, this, &frmMain::cmdNext_Click);
    connect(cmdCancel_, &QPushButton::clicked, this, &frmMain::cmdCancel_Click);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cmdAbout);
    buttons->addWidget(cmdHelp);
    buttons->addStretch();
    buttons->addWidget(cmdBack_);
    buttons->addWidget(cmdNext_);
    buttons->addWidget(cmdCancel_);

    auto* right = new QVBoxLayout;
    right->addWidget(pages_, 1);
    right->addWidget(line);
    right->addLayout(buttons);

    auto* all = new QHBoxLayout(this);
    all->setContentsMargins(0, 0, 8, 8);
    all->addWidget(picture);
    all->addLayout(right, 1);

    ShowPage();
}

frmMain::~frmMain() = default;

QWidget* frmMain::MakeWelcomePage() {
    auto* page = new QWidget;
    page->setObjectName("ucStep0");
    auto* heading = new QLabel("Welcome to Mailstow", page);
    QFont font("Arial", 12);
    font.setBold(true);
    heading->setFont(font);
    auto* text = new QTextBrowser(page);
    text->setObjectName("rtfWelcome");
    text->setHtml(kWelcomeText);
    auto* hint = new QLabel("Click Next to continue, or Cancel to exit ", page);
    QFont bold = hint->font();
    bold.setBold(true);
    hint->setFont(bold);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(heading);
    layout->addWidget(text, 1);
    layout->addWidget(hint);
    return page;
}

void frmMain::ShowPage() {
    cmdBack_->setEnabled(pageNumber_ != 0);
    pages_->setCurrentIndex(0);
}

void frmMain::cmdNext_Click() {
    // Only the welcome page exists yet: say so rather than seem to move on.
    prompter_.MessageBox("The pages after the welcome page are not built yet.", Buttons::OK,
                         Icon::Information);
}

void frmMain::cmdBack_Click() {
    if (pageNumber_ > 0)
        --pageNumber_;
    ShowPage();
}

void frmMain::cmdCancel_Click() {
    close();
}

void frmMain::cmdHelp_Click() {
    // A missing help file shows nothing, as the shell reports it only to the caller.
    std::string verb = "open";
    ShellOpen(GetAppFolder() + "help.html", kSwShowDefault, "", "", verb);
}

void frmMain::cmdAbout_Click() {
    prompter_.MessageBox("Mailstow\nVersion: 1.20 (Build 9/12/2004)", Buttons::OK,
                         Icon::Information);
}

} // namespace mailstow
