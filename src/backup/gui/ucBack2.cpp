/*
 * Lets the user choose where a backup goes, whether a password protects it and what comment it
 * carries, and checks that those choices can work. The constructor builds the boxes, connects
 * their signals and then fills in defaults, so the default comment meets the same length limit as
 * typed text. The widgets themselves are the state: getters read them and setters write them.
 * CheckReady belongs before any use of the values, because it tidies the file name in its box,
 * asks about an existing file, tests the password and has CanCreate try the folder.
 */
#include "backup/gui/ucBack2.h"

#include "backup/backup_password.h"
#include "ui/qt_text.h"
#include "util/Error.h"
#include "util/Prompter.h"
#include "util/fileutil.h"

#include <QCheckBox>
#include <QDate>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryFile>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace mailstow::backup {

namespace {

constexpr int kCommentMaxLength = 512;

const char* const kDefaultComment =
    "Mailstow\r\n"
    "Backup made with Mailstow. The messages, accounts and address book in it belong to their "
    "owner; keep this file private.\r\n";

// The folder a backup goes to unless the user picks another.
std::string DefaultBackupFolder() {
#ifdef _WIN32
    return GetAppFolder();
#else
    // The program's own folder is not the user's to write in on Linux.
    return GetSpecialFolder(kCsidlPersonal);
#endif
}

// The length the box counts: each line break is CR LF, two characters.
qsizetype CommentLength(const QString& shown) {
    // The box holds a line break as one '\n', so each is added once more: "ab", a break and "cd"
    // are 5 characters shown and 6 counted.
    return shown.size() + shown.count('\n');
}

} // namespace

ucBack2::ucBack2(Prompter& prompter, QWidget* parent) : QWidget(parent), prompter_(prompter) {
    setObjectName("ucBack2");

    auto* title = new QLabel("Choose a Backup Filename", this);
    title->setObjectName("lblTitle");
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);

    txtFileName_ = new QLineEdit(this);
    txtFileName_->setObjectName("txtFileName");
    cmdBrowse_ = new QPushButton("Browse...", this);
    cmdBrowse_->setObjectName("cmdBrowse");

    chkProtect_ = new QCheckBox("Protect the backup file with a password", this);
    chkProtect_->setObjectName("chkProtect");

    auto* lblPW1 = new QLabel("Password: ", this);
    auto* lblPW2 = new QLabel("Confirm Password:", this);
    txtPW1_ = new QLineEdit(this);
    txtPW2_ = new QLineEdit(this);
    txtPW1_->setObjectName("txtPW1");
    txtPW2_->setObjectName("txtPW2");
    lblPW1->setBuddy(txtPW1_);
    lblPW2->setBuddy(txtPW2_);
    for (QLineEdit* box : {txtPW1_, txtPW2_}) {
        box->setEchoMode(QLineEdit::Password);
        box->setStyleSheet("lineedit-password-character: 42");
        box->setMaxLength(static_cast<int>(kMaxPasswordLength));
        box->installEventFilter(this);
    }

    auto* fmeComment = new QGroupBox("Comment", this);
    fmeComment->setObjectName("fmeComment");
    txtComment_ = new QPlainTextEdit(fmeComment);
    txtComment_->setObjectName("txtComment");
    txtComment_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtComment_->setTabChangesFocus(true);
    auto* commentLayout = new QVBoxLayout(fmeComment);
    commentLayout->addWidget(txtComment_);

    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(txtFileName_, 1);
    fileRow->addWidget(cmdBrowse_);

    auto* passwords = new QGridLayout;
    passwords->addWidget(lblPW1, 0, 0);
    passwords->addWidget(txtPW1_, 0, 1);
    passwords->addWidget(lblPW2, 1, 0);
    passwords->addWidget(txtPW2_, 1, 1);
    // The empty third column takes the spare width, so the password boxes do not stretch with the
    // page.
    passwords->setColumnStretch(2, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addLayout(fileRow);
    layout->addWidget(chkProtect_);
    layout->addLayout(passwords);
    layout->addWidget(fmeComment, 1);

    connect(chkProtect_, &QCheckBox::toggled, this, &ucBack2::chkProtect_Click);
    connect(cmdBrowse_, &QPushButton::clicked, this, &ucBack2::cmdBrowse_Click);
    connect(txtComment_, &QPlainTextEdit::textChanged, this, &ucBack2::txtComment_Change);

    // A new check box is clear and has sent no toggled signal, so the handler is called by hand to
    // grey out the password boxes.
    chkProtect_Click();
    txtFileName_->setText(Q(DefaultZipFileName()));
    SetComment(kDefaultComment);
}

// The date follows the default locale. A slash in it would be taken as a folder separator, so
// d/m/y becomes d-m-y; dots stay. Nothing is put between the folder text and OE.
std::string ucBack2::DefaultZipFileName() {
    QString date = QLocale().toString(QDate::currentDate(), QLocale::ShortFormat);
    date.replace('/', '-');
    return DefaultBackupFolder() + "OE" + S(date) + ".msw";
}

void ucBack2::SetEnabled(bool enabled) {
    chkProtect_->setEnabled(enabled);
    txtComment_->setEnabled(enabled);
}

std::string ucBack2::ZipFileName() const {
    return S(txtFileName_->text());
}

void ucBack2::SetZipFileName(const std::string& name) {
    txtFileName_->setText(Q(name));
}

std::string ucBack2::Password() const {
    // Whatever stays in a box the user has switched off is not a password.
    return chkProtect_->isChecked() ? S(txtPW1_->text()) : std::string();
}

// A blank value goes into the first box only, and the tick and the confirmation stay as they were.
// For any other value, ticking a clear box runs chkProtect_Click, which enables both password
// boxes.
void ucBack2::SetPassword(const std::string& password) {
    txtPW1_->setText(Q(password));
    if (Q(password).trimmed().isEmpty())
        return;
    chkProtect_->setChecked(true);
    txtPW2_->setText(Q(password));
}

std::string ucBack2::Comment() const {
    QString text = txtComment_->toPlainText();
    text.replace('\n', "\r\n");
    return S(text);
}

void ucBack2::SetComment(const std::string& comment) {
    QString text = Q(comment);
    // CR LF pairs go first. If single CRs were replaced before them, each CR LF would turn into
    // two line breaks.
    text.replace("\r\n", "\n");
    text.replace('\r', '\n');
    // This emits textChanged, so txtComment_Change cuts a comment that is over the limit.
    txtComment_->setPlainText(text);
}

// Typed passwords stay in the boxes while they are off. The colours come from the page's palette,
// not the box's own, which an earlier call may have turned grey.
void ucBack2::chkProtect_Click() {
    bool on = chkProtect_->isChecked();
    for (QLineEdit* box : {txtPW1_, txtPW2_}) {
        box->setEnabled(on);
        QPalette colours = box->palette();
        colours.setColor(QPalette::Base,
                         on ? palette().color(QPalette::Base) : palette().color(QPalette::Button));
        box->setPalette(colours);
    }
    if (on)
        txtPW1_->setFocus();
}

// Selects the whole password on focus, so that typing replaces the hidden text. The box is the
// timer's context, so a pending call is dropped if the box is destroyed first.
bool ucBack2::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn && (watched == txtPW1_ || watched == txtPW2_)) {
        auto* box = static_cast<QLineEdit*>(watched);
        box->selectAll();
        // A click that gave the focus goes on to place the cursor: select after it.
        QTimer::singleShot(0, box, &QLineEdit::selectAll);
    }
    return QWidget::eventFilter(watched, event);
}

void ucBack2::cmdBrowse_Click() {
    FileDialog dialog;
    dialog.title = "Save as";
    dialog.filter = "Backup Files(*.msw)|*.msw";
    dialog.defaultExt = "msw";
    dialog.initialPath = ZipFileName();
    // CheckReady asks about an existing file itself.
    dialog.promptOverwrite = false;
    if (auto chosen = prompter_.SaveFile(dialog))
        SetZipFileName(*chosen);
}

// Cuts the comment back to the limit. With 515 characters, no line breaks and the cursor at 100,
// excess is 3: the characters at 99, 98 and 97 go and the cursor ends at 97. A line break frees
// two, so the result can be one short of the limit.
void ucBack2::txtComment_Change() {
    QString text = txtComment_->toPlainText();
    qsizetype excess = CommentLength(text) - kCommentMaxLength;
    if (excess <= 0)
        return;
    // What did not fit is what was just typed or pasted: the text before the cursor.
    QTextCursor cursor = txtComment_->textCursor();
    int end = cursor.position();
    while (excess > 0 && end > 0) {
        QChar gone = text.at(end - 1);
        text.remove(end - 1, 1);
        --end;
        excess -= gone == '\n' ? 2 : 1;
    }
    // Still over the limit with nothing left before the cursor, as when a long comment is set
    // while the cursor is at the start: the end of the text is cut instead.
    while (excess > 0 && !text.isEmpty()) {
        excess -= text.back() == '\n' ? 2 : 1;
        text.chop(1);
    }
    // Without the blocker, setPlainText would emit textChanged and enter this method again. It
    // also resets the cursor, which is then put back where the cut ended.
    QSignalBlocker quiet(txtComment_);
    txtComment_->setPlainText(text);
    cursor = txtComment_->textCursor();
    cursor.setPosition(std::min<int>(end, static_cast<int>(text.size())));
    txtComment_->setTextCursor(cursor);
}

bool ucBack2::RefusePassword(const std::string& text) {
    prompter_.MessageBox(text, Buttons::OK, Icon::Information);
    txtPW1_->setFocus();
    return false;
}

bool ucBack2::CheckReady() {
    QString name = txtFileName_->text().trimmed();
    // The trimmed name goes back into the box, so ZipFileName later returns the very name that was
    // checked here.
    txtFileName_->setText(name);
    if (name.isEmpty()) {
        prompter_.MessageBox(
            "The filename field is empty!     \r\n\r\nPlease choose a filename first", Buttons::OK,
            Icon::Information);
        txtFileName_->setFocus();
        return false;
    }
    const std::string file = S(name);
    if (promptExist_ && FileExists(file)) {
        // The second button, No, is the default, so pressing Enter does not agree to replace the
        // file.
        Answer a =
            prompter_.MessageBox("\"" + file + "\" already exists,\r\nDo you want to replace it?",
                                 Buttons::YesNo, Icon::Question, {}, DefaultButton::Second);
        if (a != Answer::Yes)
            return false;
    }
    // An auto-backup script may be saved from the wizard with this password.
    if (chkProtect_->isChecked())
        if (std::string refusal =
                BackupPasswordRefusal(S(txtPW1_->text()), S(txtPW2_->text()), true);
            !refusal.empty())
            return RefusePassword(refusal);
    return CanCreate(file);
}

bool ucBack2::CanCreate(const std::string& file) {
    const QString path = Q(file);
    const QFileInfo info(path);
    QString error;
    // A link is left out, since renaming over a link replaces the link and not its target.
    if (info.exists() && !info.isSymLink()) {
        // What is there must take writing as it stands; it stays as it is until the
        // finished archive replaces it.
        QFile existing(path);
        // WriteOnly alone would empty the existing backup on opening; ReadWrite keeps its
        // contents.
        if (existing.open(QIODevice::ReadWrite))
            existing.close();
        else
            error = existing.errorString();
    }
    if (error.isEmpty()) {
        // The archive is written beside its name and renamed over it, so a new file
        // must be possible there.
        QTemporaryFile probe(info.absolutePath() + "/~" + info.fileName() + ".XXXXXX");
        // The X's become random characters, so the probe gets a name not yet in use, and it is
        // deleted when it goes out of scope.
        if (!probe.open())
            error = probe.errorString();
    }
    if (error.isEmpty())
        return true;
    prompter_.MessageBox(S(error), Buttons::OK, Icon::Critical, kAppTitle);
    return false;
}

} // namespace mailstow::backup
