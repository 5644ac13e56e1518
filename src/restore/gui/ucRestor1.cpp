/*
 * Shows the restore file page and passes its work to the backup opener. A call that opens or
 * checks a backup first hands the name box's text to the opener, lets it work, then shows the name
 * and comment the opener holds, whatever the result. Questions the opener raises come back through
 * PagePrompter, which forwards them to the window's prompter but answers password requests with
 * its own dialog.
 */
#include "restore/gui/ucRestor1.h"

#include "restore/BackupOpener.h"
#include "restore/gui/frmPassword.h"
#include "ui/qt_text.h"
#include "util/Prompter.h"

#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace mailstow::restore {

class ucRestor1::PagePrompter : public Prompter {
  public:
    PagePrompter(Prompter& prompter, ucRestor1& page) : prompter_(prompter), page_(page) {}

    Answer MessageBox(const std::string& text, Buttons buttons, Icon icon, const std::string& title,
                      DefaultButton defaultButton) override {
        return prompter_.MessageBox(text, buttons, icon, title, defaultButton);
    }
    std::optional<std::string> OpenFile(const FileDialog& dialog) override {
        return prompter_.OpenFile(dialog);
    }
    std::optional<std::string> SaveFile(const FileDialog& dialog) override {
        return prompter_.SaveFile(dialog);
    }
    std::optional<std::string> Password(const std::string&) override {
        // Opening from the command line shows the busy pointer; the prompt must still
        // take the mouse.
        const bool busy = QApplication::overrideCursor() != nullptr;
        // Override cursors form a stack: the arrow is pushed over the busy pointer and popped
        // after the prompt, which brings the busy pointer back. The state is noted beforehand
        // because the pushed arrow would itself count as an override, and the pop must match a
        // push.
        if (busy)
            QApplication::setOverrideCursor(Qt::ArrowCursor);
        frmPassword prompt(prompter_, &page_);
        prompt.exec();
        if (busy)
            QApplication::restoreOverrideCursor();
        if (prompt.Cancelled())
            return std::nullopt;
        return prompt.Password();
    }
    void Yield() override { prompter_.Yield(); }
    void Pause(int ms) override { prompter_.Pause(ms); }
    void SetBusy(bool busy) override { prompter_.SetBusy(busy); }

  private:
    Prompter& prompter_;
    ucRestor1& page_;
};

// The opener is built on the page prompter, so pagePrompter_ has to stay declared before opener_:
// members are made in that order and destroyed in reverse.
ucRestor1::ucRestor1(clsRestore& plan, const cProcessItem& catalogue, Prompter& prompter,
                     QWidget* parent)
    : QWidget(parent), pagePrompter_(std::make_unique<PagePrompter>(prompter, *this)),
      opener_(std::make_unique<BackupOpener>(plan, catalogue, *pagePrompter_)) {
    setObjectName("ucRestor1");

    auto* title = new QLabel("Restore backup data from", this);
    title->setObjectName("lblTitle");
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);

    txtFileName_ = new QLineEdit(this);
    txtFileName_->setObjectName("txtFileName");
    cmdBrowse_ = new QPushButton("Browse...", this);
    cmdBrowse_->setObjectName("cmdBrowse");
    cmdBrowse_->setAutoDefault(false);

    auto* fmeComment = new QGroupBox("Comment", this);
    fmeComment->setObjectName("fmeComment");
    txtComment_ = new QPlainTextEdit(fmeComment);
    txtComment_->setObjectName("txtComment");
    txtComment_->setReadOnly(true);
    txtComment_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    txtComment_->setTabChangesFocus(true);
    auto* commentLayout = new QVBoxLayout(fmeComment);
    commentLayout->addWidget(txtComment_);

    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(txtFileName_, 1);
    fileRow->addWidget(cmdBrowse_);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addLayout(fileRow);
    layout->addWidget(fmeComment, 1);

    connect(cmdBrowse_, &QPushButton::clicked, this, &ucRestor1::cmdBrowse_Click);
}

// Defined here because the header only declares PagePrompter and BackupOpener, and unique_ptr
// needs the complete types to delete them.
ucRestor1::~ucRestor1() = default;

void ucRestor1::NameToOpener() {
    opener_->SetRestoreFile(S(txtFileName_->text()));
}

void ucRestor1::ShowOpened() {
    // The opener's name wins over the box, so a name it has dropped disappears from the page too.
    txtFileName_->setText(Q(opener_->RestoreFile()));
    // A failed attempt leaves the comment of the backup still in force.
    QString comment = Q(opener_->Comment());
    // CRLF pairs go first: "a\r\nb" becomes "a\nb", while replacing the lone CR first would leave
    // an empty line between a and b.
    comment.replace("\r\n", "\n");
    comment.replace('\r', '\n');
    // toPlainText gives LF line ends, so the comparison works only on the converted comment.
    // Leaving an equal text alone keeps the reader's scroll position and selection.
    if (txtComment_->toPlainText() != comment)
        txtComment_->setPlainText(comment);
}

void ucRestor1::cmdBrowse_Click() {
    // A name typed since the last call is known to the box alone; without this step ShowOpened
    // would overwrite it with the opener's older one.
    NameToOpener();
    opener_->Browse();
    ShowOpened();
}

void ucRestor1::Loadbackupfile() {
    NameToOpener();
    opener_->Loadbackupfile();
    ShowOpened();
}

bool ucRestor1::CheckReady() {
    NameToOpener();
    const bool ready = opener_->CheckReady();
    // A changed name was opened or refused: the box and comment show what is in force.
    ShowOpened();
    return ready;
}

bool ucRestor1::ReadIDlist() {
    // The name box is not handed over here, so a name typed but not yet opened has no effect.
    return opener_->ReadIDlist();
}

std::string ucRestor1::RestoreFile() const {
    return S(txtFileName_->text());
}

void ucRestor1::SetRestoreFile(const std::string& file) {
    // Changes the box alone; the opener learns the name at the next call that opens or checks.
    txtFileName_->setText(Q(file));
}

std::string ucRestor1::RestoreFolder() const {
    return opener_->RestoreFolder();
}

std::string ucRestor1::Password() const {
    return opener_->Password();
}

void ucRestor1::SetPassword(const std::string& password) {
    opener_->SetPassword(password);
}

bool ucRestor1::PasswordCancelled() const {
    return opener_->PasswordCancelled();
}

std::string ucRestor1::Comment() const {
    return S(txtComment_->toPlainText());
}

} // namespace mailstow::restore
