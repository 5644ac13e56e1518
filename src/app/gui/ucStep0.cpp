#include "app/gui/ucStep0.h"

#include <QLabel>
#include <QTextBrowser>
#include <QTextCursor>
#include <QVBoxLayout>

namespace mailstow {

namespace {

const char* const kNotice =
    "Close Outlook Express and Windows Messenger before you back up or restore: Mailstow "
    "reminds you when one of them is still open.";

QTextCharFormat Text(const QColor& colour, bool bold = false) {
    QTextCharFormat format;
    format.setForeground(colour);
    format.setFontWeight(bold ? QFont::Bold : QFont::Normal);
    return format;
}

} // namespace

ucStep0::ucStep0(QWidget* parent) : QWidget(parent) {
    setObjectName("ucStep0");

    auto* lblTitle = new QLabel("Welcome to Mailstow", this);
    lblTitle->setObjectName("lblTitle");
    QFont title("Arial", 12);
    title.setBold(true);
    lblTitle->setFont(title);

    rtfWelcome_ = new QTextBrowser(this);
    rtfWelcome_->setObjectName("rtfWelcome");
    rtfWelcome_->setReadOnly(true);
    rtfWelcome_->setOpenLinks(false);
    rtfWelcome_->document()->setDefaultFont(QFont("MS Sans Serif", 8));
    // Built run by run rather than from HTML, so the blanks stay as written.
    QTextCursor cursor(rtfWelcome_->document());
    cursor.insertText("Mailstow", Text(Qt::black, true));
    cursor.insertText(" ", Text(Qt::black));
    cursor.insertText("allows you to back up and restore your Outlook Express data in minutes. ",
                      Text(Qt::blue));
    cursor.insertBlock();
    cursor.insertBlock();
    cursor.insertText("It saves email and news messages, accounts, address book, message rules, "
                      "list of blocked senders, and signatures to a single backup file; and "
                      "restores the saved data back to Outlook Express.",
                      Text(Qt::black));
    cursor.insertBlock();
    cursor.insertBlock();
    cursor.insertText(kNotice, Text(Qt::black));

    auto* lblNext = new QLabel("Click Next to continue, or Cancel to exit ", this);
    lblNext->setObjectName("lblNext");
    QFont bold = lblNext->font();
    bold.setBold(true);
    lblNext->setFont(bold);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 4);
    layout->addWidget(lblTitle);
    layout->addWidget(rtfWelcome_, 1);
    layout->addWidget(lblNext);
}

} // namespace mailstow
