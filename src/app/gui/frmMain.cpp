/*
 * Runs the wizard as a state machine over pageNumber_. The Next and Back handlers work out a new
 * number and call ShowPage, which shows the page and starts whatever belongs to entering it,
 * including the backup, restore or export itself. Pages share the catalogue, the restore plan and
 * the export choice by reference, while file names and passwords are copied between pages just
 * before a run. During a run the buttons are locked and closing is refused; the page's Finish
 * signal then turns Next into the way out.
 */
#include "app/gui/frmMain.h"

#include "app/gui/frmAbout.h"
#include "app/gui/help.h"
#include "app/gui/ucStep0.h"
#include "app/gui/ucStep1.h"
#include "autobackup/ScriptCFG.h"
#include "autobackup/gui/frmConfig.h"
#include "backup/gui/ucBack1.h"
#include "backup/gui/ucBack2.h"
#include "backup/gui/ucBack4.h"
#include "environment/cProcessItem.h"
#include "environment/gui/ucBack3.h"
#include "mailstore/gui/ucExport.h"
#include "registry/RegistryPrimitives.h"
#include "restore/clsRestore.h"
#include "restore/gui/ucRestor1.h"
#include "restore/gui/ucRestor2.h"
#include "restore/gui/ucRestor3.h"
#include "ui/program_icon.h"
#include "util/Error.h"
#include "util/Prompter.h"
#include "util/fileutil.h"
#include "util/oledate.h"
#include "util/working_folders.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStackedWidget>
#include <QSvgRenderer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

// The artwork sits in the static library; this keeps the linker from dropping it.
static void LoadArt() {
    // The macro declares a function at the place of use, so it has to stand outside any namespace;
    // that is why this helper is not with the others below.
    Q_INIT_RESOURCE(art);
}

namespace mailstow {

namespace {

// 8745 by 5010 twips at 15 twips a pixel; Qt scales these on high-dpi screens.
constexpr int kWidth = 583;
constexpr int kHeight = 334;
constexpr int kPictureWidth = 150;
constexpr int kButtonWidth = 75;

const char* const kCloseQuestion = "Do you want to close Mailstow? ";
const char* const kRestoreQuestion = "Your current email and news messages will be replaced       "
                                     "\nwith the messages from the selected Backup file. "
                                     "\n\nDo you want to countinue?\n";
const char* const kNoOutlookExpress = "Outlook Express could not be found";
// Windows' SW_SHOWMINIMIZED: minimized, with the focus.
constexpr long kSwShowMinimized = 2;
const char* const kScriptSaved = "Save script file successfully!    ";
const char* const kScriptNotSaved = "Save script file unsuccessfully!       ";
const char* const kBackupStillRuns =
    "The backup is still running and cannot be stopped part way.\n\n"
    "Mailstow can be closed when it has finished.";
const char* const kExportStillRuns = "The export is still running.\n\n"
                                     "Mailstow can be closed when it has finished.";
const char* const kRestoreStillRuns =
    "The restore is still running and cannot be stopped part way.\n\n"
    "Mailstow can be closed when it has finished.";

// The picture down the left edge, drawn from the project's own artwork at whatever
// scale the screen needs, cropped rather than stretched.
class SidePicture : public QWidget {
  public:
    explicit SidePicture(QWidget* parent) : QWidget(parent), svg_(QString(":/art/wizard.svg")) {
        setObjectName("imgLeft");
        setFixedWidth(kPictureWidth);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QSizeF art = svg_.defaultSize();
        // Without usable artwork the strip gets a plain colour. The return also keeps an empty
        // size out of the divisions below.
        if (!svg_.isValid() || art.isEmpty()) {
            painter.fillRect(rect(), QColor(0x1c, 0x6a, 0xa8));
            return;
        }
        // The larger ratio makes the picture cover the strip in both directions. Art of 300 by 600
        // in a strip of 150 by 290 gives 0.5 and about 0.48; at 0.5 it is drawn 150 by 300, and
        // the centred target cuts 5 pixels off at top and bottom.
        double scale = std::max(width() / art.width(), height() / art.height());
        QSizeF drawn = art * scale;
        QRectF target((width() - drawn.width()) / 2, (height() - drawn.height()) / 2, drawn.width(),
                      drawn.height());
        svg_.render(&painter, target);
    }

  private:
    QSvgRenderer svg_;
};

QPushButton* MakeButton(const char* caption, const char* name, QWidget* parent) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setMinimumWidth(kButtonWidth);
    // No button becomes the default just by having the focus; the constructor makes Next the
    // default explicitly.
    button->setAutoDefault(false);
    return button;
}

} // namespace

frmMain::frmMain(Prompter& prompter, reg::RegistryPrimitives& registry, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      prompter_(prompter), registry_(registry),
      catalogue_(std::make_unique<cProcessItem>(registry_)),
      restorePlan_(std::make_unique<restore::clsRestore>()),
      exportChoice_(std::make_unique<mailstore::ExportChoice>()) {
    // Has to run before SidePicture is created, as that loads its picture from these resources.
    LoadArt();
    setObjectName("frmMain");
    setWindowTitle(kAppTitle);
    setWindowIcon(ProgramIcon());
    setFixedSize(kWidth, kHeight);

    // The pages keep references to the catalogue, the plan and the export choice, which the
    // initializer list has already created. They have no parent yet; the stack takes them over
    // below.
    step0_ = new ucStep0;
    step1_ = new ucStep1;
    back1_ = new backup::ucBack1(*catalogue_, prompter_, registry_);
    back2_ = new backup::ucBack2(prompter_);
    back3_ = new ucBack3(prompter_);
    back4_ = new backup::ucBack4(*catalogue_, prompter_, registry_);
    restor1_ = new restore::ucRestor1(*restorePlan_, *catalogue_, prompter_);
    restor2_ = new restore::ucRestor2(*restorePlan_, *catalogue_, prompter_);
    restor3_ = new restore::ucRestor3(*restorePlan_, prompter_, registry_);
    export1_ = new mailstore::ucExport1(*exportChoice_, prompter_, registry_);
    export2_ = new mailstore::ucExport2(*exportChoice_, prompter_);
    export3_ = new mailstore::ucExport3(*exportChoice_, prompter_);
    export4_ = new mailstore::ucExport4(*exportChoice_, prompter_);

    pages_ = new QStackedWidget;
    // addWidget makes the stack the owner, so deleting pages_ deletes all the pages. Their order
    // here has no meaning, because ShowPage selects by pointer and not by index.
    for (QWidget* page : {static_cast<QWidget*>(step0_), static_cast<QWidget*>(step1_),
                          static_cast<QWidget*>(back1_), static_cast<QWidget*>(back2_),
                          static_cast<QWidget*>(back3_), static_cast<QWidget*>(back4_),
                          static_cast<QWidget*>(restor1_), static_cast<QWidget*>(restor2_),
                          static_cast<QWidget*>(restor3_), static_cast<QWidget*>(export1_),
                          static_cast<QWidget*>(export2_), static_cast<QWidget*>(export3_),
                          static_cast<QWidget*>(export4_)})
        pages_->addWidget(page);
    // Each run page reports its end here. These handlers switch on the buttons that RunLocked has
    // switched off.
    connect(export4_, &mailstore::ucExport4::Finish, this, &frmMain::ucExport4_Finish);
    connect(back4_, &backup::ucBack4::Finish, this, &frmMain::ucBack4_Finish);
    connect(restor3_, &restore::ucRestor3::Finish, this, &frmMain::ucRestor3_Finish);

    auto* line = new QFrame;
    line->setObjectName("linSeparator");
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);

    cmdAbout_ = MakeButton("About...", "cmdAbout", this);
    cmdHelp_ = MakeButton("Help...", "cmdHelp", this);
    cmdBack_ = MakeButton("< Back", "cmdBack", this);
    cmdNext_ = MakeButton("Next >", "cmdNext", this);
    cmdCancel_ = MakeButton("Cancel", "cmdCancel", this);
    cmdNext_->setDefault(true);
    connect(cmdAbout_, &QPushButton::clicked, this, &frmMain::cmdAbout_Click);
    connect(cmdHelp_, &QPushButton::clicked, this, &frmMain::cmdHelp_Click);
    connect(cmdBack_, &QPushButton::clicked, this, &frmMain::cmdBack_Click);
    connect(cmdNext_, &QPushButton::clicked, this, &frmMain::cmdNext_Click);
    connect(cmdCancel_, &QPushButton::clicked, this, &frmMain::cmdCancel_Click);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);
    top->addWidget(new SidePicture(this));
    top->addWidget(pages_, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(8, 0, 8, 8);
    buttons->addWidget(cmdAbout_);
    buttons->addWidget(cmdHelp_);
    buttons->addStretch(1);
    buttons->addWidget(cmdBack_);
    buttons->addWidget(cmdNext_);
    buttons->addSpacing(8);
    buttons->addWidget(cmdCancel_);

    auto* all = new QVBoxLayout(this);
    all->setContentsMargins(0, 0, 0, 0);
    all->setSpacing(8);
    all->addLayout(top, 1);
    all->addWidget(line);
    all->addLayout(buttons);

    setTabOrder(cmdAbout_, cmdHelp_);
    setTabOrder(cmdHelp_, cmdBack_);
    setTabOrder(cmdBack_, cmdNext_);
    setTabOrder(cmdNext_, cmdCancel_);

    back2_->SetEnabled(true);
    pageNumber_ = 0;
    ShowPage();
    // Enter on the welcome page goes on, not into the about box.
    cmdNext_->setFocus();
    // This first placing may not know the window frame yet, so showEvent repeats it once.
    Centre();
}

frmMain::~frmMain() {
    // The pages hold the catalogue, which the members release before the base class
    // deletes its children: they go first.
    delete pages_;
}

void frmMain::Centre() {
    QScreen* where = screen();
    if (!where)
        return;
    QRect free = where->availableGeometry();
    QSize frame = size();
    // The native window exists only after the widget has been created on screen. Until then the
    // bare size is used: 583 by 334 in a free area of 1920 by 1040 at the origin goes to 668, 353.
    if (QWindow* native = windowHandle())
        frame = frame.grownBy(native->frameMargins());
    // Adding the area's own origin matters with a taskbar at the left or top, or on a second
    // screen.
    move(free.x() + (free.width() - frame.width()) / 2,
         free.y() + (free.height() - frame.height()) / 2);
}

void frmMain::showEvent(QShowEvent* event) {
    // The frame's size is known once the window is first shown.
    if (!event->spontaneous() && !centred_) {
        // Only the first show from the program centres the window. Coming back from minimized is a
        // spontaneous event, so a place the user has chosen is kept.
        centred_ = true;
        Centre();
    }
    QWidget::showEvent(event);
}

// Maps step numbers to widgets, and some widgets serve two steps: 4 and 10 are the same check in
// the backup and the restore path, while 5 and 6, like 11 and 12, are the page before and during
// the run. The numbers 7, 13 and 18 have no page; ShowPage handles them before it asks.
QWidget* frmMain::PageFor(int pageNumber) const {
    switch (pageNumber) {
    case 0:
        return step0_;
    case 1:
        return step1_;
    case 2:
        return back1_;
    case 3:
        return back2_;
    case 4:
    case 10:
        return back3_;
    case 5:
    case 6:
        return back4_;
    case 8:
        return restor1_;
    case 9:
        return restor2_;
    case 11:
    case 12:
        return restor3_;
    case 14:
        return export1_;
    case 15:
        return export2_;
    case 16:
        return export3_;
    case 17:
        return export4_;
    default:
        return nullptr;
    }
}

QWidget* frmMain::CurrentPage() const {
    return pages_->currentWidget();
}

// Acts on pageNumber_, which the caller must have set. Calling it again for the same number
// repeats the entry action, so cmdNext_Click returns early when the page has not changed.
void frmMain::ShowPage() {
    // These numbers lie one past the last page of the backup, restore and export paths. Pressing
    // Finish leads here.
    if (pageNumber_ == 7 || pageNumber_ == 13 || pageNumber_ == 18) {
        // Must be set before close(), or closeEvent would still ask whether to close.
        bNotAskExit = true;
        if (pageNumber_ == 13 && restor3_->ShellOE() == 1)
            RunOutlookExpress();
        close();
        return;
    }
    // Set before the entry actions below, because a run at 6, 12 or 17 switches Back off again;
    // the other way round it would stay on during the run.
    cmdBack_->setEnabled(pageNumber_ != 0);
    if (QWidget* page = PageFor(pageNumber_))
        pages_->setCurrentWidget(page);
    switch (pageNumber_) {
    case 2:
        back1_->LoadIdenList();
        break;
    case 4:
    case 10:
        back3_->CheckRunning();
        break;
    case 5:
        back4_->InitNow();
        break;
    case 6:
        // Does not return until the backup has ended, so the page had to be made current above for
        // its progress to be seen. The same holds for the restore and the export below.
        RunBackup();
        break;
    case 8:
    case 11:
        prompter_.Yield();
        break;
    case 9:
        prompter_.Yield();
        restor2_->LoadIDList();
        break;
    case 12:
        RunRestore();
        break;
    case 15:
        export2_->Load();
        break;
    case 17:
        RunExport();
        break;
    default:
        break;
    }
}

// Hands over the earlier pages' answers only now, so changes made by going back and forth are
// included.
void frmMain::RunBackup() {
    back4_->SetTotalItem(back1_->TotalItem());
    back4_->SetZipFileName(back2_->ZipFileName());
    back4_->SetPassword(back2_->Password());
    back4_->SetComment(back2_->Comment());
    RunLocked(backupRunning_, [this] { back4_->StartBackup(); });
}

// Does not switch the buttons on again; that is left to the Finish handlers. The flag is passed by
// reference, so closeEvent and cmdAbout_Click can see it while run is still working.
void frmMain::RunLocked(bool& running, const std::function<void()>& run) {
    cmdBack_->setEnabled(false);
    cmdCancel_->setEnabled(false);
    cmdNext_->setEnabled(false);
    // The engine yields to the message loop while it works; the close box must not
    // pull the window from under it.
    running = true;
    // Clears the flag on leaving the function, also through an exception. A flag left set would
    // make closeEvent refuse to close the window from then on.
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{running};
    // Keys go somewhere while Back, Next and Cancel are off.
    cmdAbout_->setFocus();
    run();
}

// All three values come from the first restore page, which holds the chosen file, its working
// folder and the password.
void frmMain::RunRestore() {
    restor3_->SetZipFileName(restor1_->RestoreFile());
    restor3_->SetTempFolder(restor1_->RestoreFolder());
    restor3_->SetPassword(restor1_->Password());
    RunLocked(restoreRunning_, [this] { restor3_->StartRestore(); });
}

void frmMain::RunExport() {
    RunLocked(exportRunning_, [this] { export4_->StartExport(); });
}

// Called from ShowPage just before the window closes. Each failure ends in a message and a return,
// so the wizard closes whether or not the program could be started.
void frmMain::RunOutlookExpress() {
    // Nothing recorded, or a path of another system (a Windows path here).
    const std::string program = restor3_->OEFileName();
    if (program.empty()) {
        prompter_.MessageBox(std::string(kNoOutlookExpress) +
                                 ": its program folder is not recorded.",
                             Buttons::OK, Icon::Information);
        return;
    }
    // Checked before the shell is asked, so that the message can name the path that was not found.
    if (!FileExists(program)) {
        prompter_.MessageBox(std::string(kNoOutlookExpress) + " at \"" + program + "\".",
                             Buttons::OK, Icon::Information);
        return;
    }
    std::string verb = "open";
    ShellError error;
    if (!ShellOpen(program, kSwShowMinimized, "", "", verb, &error))
        prompter_.MessageBox("Outlook Express could not be started: " + error.description,
                             Buttons::OK, Icon::Information);
}

// The variable page starts as the current number and changes only if the step may be left. A page
// whose CheckReady refuses therefore keeps the wizard where it is.
void frmMain::cmdNext_Click() {
    int page = pageNumber_;
    switch (pageNumber_) {
    case 1:
        // The choice picks the start of a path: 2 for backup, 8 for restore, 14 for export. The
        // numbers then rise by one per step within that path.
        switch (step1_->Method()) {
        case ucStep1::kBackup:
            page = 2;
            break;
        case ucStep1::kRestore:
            page = 8;
            break;
        case ucStep1::kExport:
            page = 14;
            break;
        case ucStep1::kConfig: {
            // Configuration is a modal dialog and no wizard step, so this case returns without
            // touching the page number. If the dialog asks to quit, the wizard closes without the
            // usual question.
            frmConfig config(prompter_, registry_, this);
            config.exec();
            if (config.QuitRequested()) {
                bNotAskExit = true;
                close();
            }
            return;
        }
        default:
            break;
        }
        break;
    case 2:
        if (back1_->CheckReady())
            page = 3;
        break;
    case 3:
        if (back2_->CheckReady())
            page = 4;
        break;
    case 4:
    case 10:
        // Goes from 4 to 5 in a backup and from 10 to 11 in a restore, which is how the shared
        // page leads on correctly in both.
        if (back3_->CheckReady())
            page = pageNumber_ + 1;
        break;
    case 8:
        if (restor1_->CheckReady())
            page = 9;
        break;
    case 9:
        if (restor2_->CheckReady())
            page = 10;
        break;
    case 14:
    case 15:
    case 16: {
        QWidget* current = PageFor(pageNumber_);
        // The three CheckReady methods are called on their own page types. Page 16 falls to the
        // last branch, so a further export step needs a case of its own here.
        const bool ready = current == export1_   ? export1_->CheckReady()
                           : current == export2_ ? export2_->CheckReady()
                                                 : export3_->CheckReady();
        if (ready)
            page = pageNumber_ + 1;
        break;
    }
    case 11:
        // The second button is the default, so pressing Enter by habit cancels instead of
        // replacing the user's mail.
        if (prompter_.MessageBox(kRestoreQuestion, Buttons::OKCancel, Icon::Question, {},
                                 DefaultButton::Second) == Answer::OK)
            page = 12;
        break;
    default:
        // Covers the steps without a check. From 5 this enters 6 and starts the backup; after a
        // run, 6, 12 and 17 go on to the closing numbers 7, 13 and 18.
        page = pageNumber_ + 1;
        break;
    }
    // Without this, a refused step would run its entry action again, for example reloading the
    // identity list on page 2.
    if (page == pageNumber_)
        return;
    pageNumber_ = page;
    ShowPage();
}

void frmMain::cmdBack_Click() {
    if (pageNumber_ <= 0)
        return;
    // 8 and 14 begin their paths, and the numbers just below them belong to the end of another
    // path. Both go back to the choice of method instead; page 2 gets to 1 by plain subtraction.
    if ((pageNumber_ == 8 && step1_->Method() == ucStep1::kRestore) || pageNumber_ == 14)
        pageNumber_ = 1;
    else
        --pageNumber_;
    ShowPage();
}

void frmMain::cmdCancel_Click() {
    // The caption itself is the state: ucBack4_Finish sets this text once the backup has ended.
    // The two strings must stay identical, or the button would close the window instead of saving.
    if (cmdCancel_->text() == "Save Script") {
        SaveScriptFromWizard();
        return;
    }
    close();
}

// Turns the finished wizard session into an auto-backup script. It reads the answers still held by
// the second backup page and the selection in the catalogue, so it asks only for a file name.
void frmMain::SaveScriptFromWizard() {
    try {
        FileDialog dialog;
        dialog.title = "Save as";
        dialog.filter = "Script Files(*.oes)|*.oes";
        dialog.defaultExt = "oes";
        dialog.promptOverwrite = true;
        const std::optional<std::string> file = prompter_.SaveFile(dialog);
        // No name means that the dialog was cancelled; the wizard stays open and nothing is
        // written.
        if (!file)
            return;
        ScriptCFG script(prompter_);
        script.SetBackupFile(back2_->ZipFileName());
        script.SetComments(back2_->Comment());
        // Now is recorded as the last backup, so the script counts its days from this moment. With
        // an interval of 7 days it comes due about a week from now.
        script.SetLastBackupDate(oledate::Now());
        script.SetPassword(back2_->Password());
        std::vector<std::string> names, flags;
        const cProcessItem& catalogue = *catalogue_;
        for (int i = 0; i < catalogue.Count(); ++i) {
            // SelectIdentity can be shorter than the catalogue, so the index is checked before it
            // is read; an identity beyond its end counts as not selected.
            if (static_cast<size_t>(i) < catalogue.SelectIdentity.size() &&
                catalogue.SelectIdentity[i]) {
                // Name and flags are added together, so equal positions in the two lists belong to
                // the same identity. With the selection false, true, true the lists hold entries 1
                // and 2 of the catalogue at positions 0 and 1.
                names.push_back(catalogue.Identities[i]);
                flags.push_back(catalogue.Detail[i]);
            }
        }
        script.SetIdentities(std::move(names));
        script.SetIDdetails(std::move(flags));
        // Saving ends the wizard without the closing question. If writing fails, the window stays
        // open and another file can be chosen.
        if (script.WriteScriptFile(*file)) {
            prompter_.MessageBox(kScriptSaved, Buttons::OK, Icon::Information);
            bNotAskExit = true;
            close();
        } else {
            prompter_.MessageBox(kScriptNotSaved, Buttons::OK, Icon::Critical);
        }
    } catch (...) {
        // Ends without a word; the wizard stays and Save Script can be pressed again.
    }
}

void frmMain::cmdHelp_Click() {
    // The shell's report of a help file that cannot be opened is not shown.
    OpenHelp();
}

void frmMain::cmdAbout_Click() {
    // A modal box would start its own event loop inside the run and hold it up until closed. So
    // during a run the box is shown without one, and an open box is brought to the front instead
    // of making a second.
    if (backupRunning_ || restoreRunning_ || exportRunning_) {
        if (!runningAbout_) {
            runningAbout_ = new frmAbout(prompter_, this);
            // Nobody waits for this box, so it deletes itself. The test above relies on
            // runningAbout_ being null once that has happened.
            runningAbout_->setAttribute(Qt::WA_DeleteOnClose);
            runningAbout_->setModal(false);
        }
        runningAbout_->show();
        runningAbout_->raise();
        runningAbout_->activateWindow();
        return;
    }
    frmAbout about(prompter_, this);
    about.exec();
}

void frmMain::ucBack4_Finish(bool) {
    // Qt ignores focus given to a disabled button, so after a backup, when Cancel is
    // still disabled here, the focus stays on Next.
    cmdNext_->setText("Finish");
    // Re-enabled because RunLocked switched it off. The page number is still 6, so the next click
    // goes to 7 and closes the window.
    cmdNext_->setEnabled(true);
    cmdNext_->setDefault(true);
    cmdNext_->setFocus();
    cmdCancel_->setFocus();
    cmdCancel_->setText("Save Script");
    cmdCancel_->setEnabled(true);
    // Going back from 6 to 5 is not offered once the backup has been made.
    cmdBack_->setEnabled(false);
}

void frmMain::ucRestor3_Finish() {
    cmdNext_->setText("Finish");
    cmdNext_->setEnabled(true);
    cmdNext_->setDefault(true);
    cmdNext_->setFocus();
    // After a restore there is nothing to cancel or save as a script, so Finish is the one wizard
    // button left; it goes from 12 to 13, where Outlook Express may be started.
    cmdCancel_->setEnabled(false);
    cmdBack_->setEnabled(false);
}

void frmMain::ucExport4_Finish() {
    cmdNext_->setText("Finish");
    cmdNext_->setEnabled(true);
    cmdNext_->setDefault(true);
    cmdNext_->setFocus();
    // As after a restore, only Finish remains, and it leads from 17 to 18.
    cmdCancel_->setEnabled(false);
    cmdBack_->setEnabled(false);
}

// Settles a close request in three steps: refuse it during a run, ask the user unless bNotAskExit
// is set, and finally note leftover working folders. The folders are noted only after the answer,
// since a wizard that stays open may still need them.
void frmMain::closeEvent(QCloseEvent* event) {
    if (backupRunning_ || restoreRunning_ || exportRunning_) {
        // Said in a box without a modal loop, which would hold the run while open.
        event->ignore();
        // Repeated tries to close bring up the same notice. The text is picked when the box is
        // made, and the restore text is the fallback, as only that run is left once the other two
        // flags are ruled out.
        if (!runningNotice_) {
            runningNotice_ = new QMessageBox(QMessageBox::Information, kAppTitle,
                                             backupRunning_   ? kBackupStillRuns
                                             : exportRunning_ ? kExportStillRuns
                                                              : kRestoreStillRuns,
                                             QMessageBox::Ok, this);
            runningNotice_->setObjectName("msgStillRunning");
            runningNotice_->setAttribute(Qt::WA_DeleteOnClose);
            runningNotice_->setModal(false);
        }
        runningNotice_->show();
        runningNotice_->raise();
        return;
    }
    // The flag is set by the Finish steps, by a saved script and by a quit from the configuration
    // dialog, where the user has already chosen to leave.
    if (!bNotAskExit &&
        prompter_.MessageBox(kCloseQuestion, Buttons::YesNo, Icon::Question) != Answer::Yes) {
        event->ignore();
        return;
    }
    // Folders still on disk go once the program has ended: what the backup could not
    // remove, and the restore file page's folder when no restore took it.
    for (const std::string& folder : {back4_->TempDir(), restor1_->RestoreFolder()})
        if (!folder.empty())
            NoteWorkingFolder(folder);
    event->accept();
}

void frmMain::keyPressEvent(QKeyEvent* event) {
    // The keys a dialog would give its default and cancel buttons; the window is
    // not a dialog, so it hands them on itself.
    if ((event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // The keypad modifier is masked out above so that Enter on the number pad counts too.
        // Combinations with Shift, Ctrl or Alt go to the base class.
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter: {
            // A button with the focus takes Enter itself, as on Windows.
            auto* button = qobject_cast<QPushButton*>(focusWidget());
            if (!button || !button->isEnabled() || !button->isVisible())
                button = cmdNext_;
            // During a run Next is disabled, so Enter does nothing unless an enabled button such
            // as About has the focus.
            if (button->isEnabled())
                button->click();
            event->accept();
            return;
        }
        // Follows the state of the Cancel button: no effect while it is disabled, and after a
        // backup, when it reads Save Script, Escape opens the save dialog.
        case Qt::Key_Escape:
            if (cmdCancel_->isEnabled())
                cmdCancel_->click();
            event->accept();
            return;
        default:
            break;
        }
    }
    QWidget::keyPressEvent(event);
}

} // namespace mailstow
