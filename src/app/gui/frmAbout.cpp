/*
 * Builds the about box in its constructor and routes both of its links through one slot. The
 * labels only report a click; OpenLink tells the help link from the web link by its target and
 * opens it. A failure is shown through the prompter passed in, which is kept by reference and must
 * outlive the dialog.
 */
#include "app/gui/frmAbout.h"

#include "app/gui/help.h"
#include "ui/qt_text.h"
#include "util/Prompter.h"
#include "util/fileutil.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace mailstow {

namespace {

// The help link's target: resolved when clicked, so it follows the program's folder.
const char* const kHelpLink = "help:";

// Target and text are escaped, so characters such as & or < in them cannot break the markup. The
// caption goes in as it is and must be plain text or valid markup.
QLabel* LinkLabel(const QString& caption, const QString& href, const QString& text,
                  QWidget* parent) {
    auto* label = new QLabel(caption + " <a href=\"" + href.toHtmlEscaped() + "\">" +
                                 text.toHtmlEscaped() + "</a>",
                             parent);
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // With this off the label emits linkActivated, which OpenLink needs in order to handle the
    // help target and report errors.
    label->setOpenExternalLinks(false);
    return label;
}

// The release this program belongs to, beneath the version text above when that
// text names another number.
QString PackageVersionText() {
    // The second blank-separated word of kVersionText is the number, here "1.20". If
    // MAILSTOW_VERSION is the same, the result is empty and the constructor adds no second version
    // line.
    const QString version = MAILSTOW_VERSION;
    const QString shown = QString(kVersionText).section(' ', 1, 1);
    return shown == version ? QString() : "Package version: " + version;
}

} // namespace

frmAbout::frmAbout(Prompter& prompter, QWidget* parent) : QDialog(parent), prompter_(prompter) {
    setObjectName("frmAbout");
    setWindowTitle("About Mailstow");
    setModal(true);

    auto* lblProduct = new QLabel("Mailstow", this);
    lblProduct->setObjectName("lblProduct");
    QFont big("Arial", 14);
    big.setBold(true);
    lblProduct->setFont(big);

    auto* lblVersion = new QLabel(kVersionText, this);
    lblVersion->setObjectName("lblVersion");
    QLabel* lblPackageVersion = nullptr;
    if (const QString package = PackageVersionText(); !package.isEmpty()) {
        lblPackageVersion = new QLabel(package, this);
        lblPackageVersion->setObjectName("lblPackageVersion");
    }

    auto* lblPurpose = new QLabel(
        "Backs up and restores the data of Outlook Express and Windows Messenger.", this);
    lblPurpose->setWordWrap(true);
    // A label that wraps has no natural width, so this keeps the text from being squeezed into a
    // narrow column.
    lblPurpose->setMinimumWidth(320);

    lblHelp_ = LinkLabel("Help:", kHelpLink, "help.html", this);
    lblHelp_->setObjectName("lblHelp");
    lblHome_ = LinkLabel("Home page:", kHomePage, kHomePage, this);
    lblHome_->setObjectName("lblHome");
    connect(lblHelp_, &QLabel::linkActivated, this, &frmAbout::OpenLink);
    connect(lblHome_, &QLabel::linkActivated, this, &frmAbout::OpenLink);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);

    cmdOK_ = new QPushButton("OK", this);
    cmdOK_->setObjectName("cmdOK");
    cmdOK_->setDefault(true);
    cmdOK_->setMinimumWidth(75);
    connect(cmdOK_, &QPushButton::clicked, this, &QDialog::accept);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdOK_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 12);
    layout->addWidget(lblProduct);
    layout->addWidget(lblVersion);
    if (lblPackageVersion)
        layout->addWidget(lblPackageVersion);
    layout->addSpacing(8);
    layout->addWidget(lblPurpose);
    layout->addSpacing(8);
    layout->addWidget(lblHelp_);
    layout->addWidget(lblHome_);
    layout->addStretch(1);
    layout->addWidget(line);
    layout->addLayout(buttons);

    // Ties the dialog's size to what its contents need; the user cannot resize it, and the
    // optional version line simply makes it taller.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void frmAbout::OpenLink(const QString& target) {
    ShellError error;
    bool opened = false;
    // The help target is a marker and not a real address, so it must not reach ShellOpen.
    if (target == kHelpLink) {
        opened = OpenHelp(&error);
    } else {
        std::string verb = "open";
        opened = ShellOpen(S(target), kSwShowNormal, "", "", verb, &error);
    }
    if (!opened)
        prompter_.MessageBox(error.description, Buttons::OK, Icon::Critical);
}

} // namespace mailstow
