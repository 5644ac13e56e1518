#include "ui/QtPrompter.h"

#include "ui/qt_text.h"
#include "util/Error.h"

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

#include <utility>
#include <vector>

namespace mailstow {

namespace {

QString TitleOr(const std::string& title) {
    return Q(title.empty() ? std::string(kAppTitle) : title);
}

} // namespace

QWidget* QtPrompter::Owner() const {
    QWidget* owner = QApplication::activeModalWidget();
    if (!owner)
        owner = parent_;
    if (!owner)
        owner = QApplication::activeWindow();
    return owner && owner->isVisible() ? owner : nullptr;
}

QtPrompter::QtPrompter(QWidget* parent) : parent_(parent) {
    // Every pass of any event loop of the window's thread lets other code run, so
    // each one first closes what the layers below keep open; between passes they
    // may keep it, which spares the registry store a connection per call.
    auto* app = QCoreApplication::instance();
    auto* dispatcher = app ? QAbstractEventDispatcher::instance(app->thread()) : nullptr;
    if (!dispatcher)
        return;
    static QPointer<QAbstractEventDispatcher> hooked;
    if (hooked != dispatcher) {
        hooked = dispatcher;
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, dispatcher,
                         [] { ReleaseHeldFiles(); });
        QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, dispatcher,
                         [] { ReleaseHeldFiles(); });
    }
    hold_.emplace();
}

QtPrompter::~QtPrompter() {
    if (busy_)
        QApplication::restoreOverrideCursor();
}

Answer QtPrompter::MessageBox(const std::string& text, Buttons buttons, Icon icon,
                              const std::string& title, DefaultButton defaultButton) {
    ReleaseHeldFiles();
    QMessageBox box(Owner());
    box.setWindowTitle(TitleOr(title));
    box.setText(Q(text));
    ShowDetail(box, std::exchange(detail_, {}));
    switch (icon) {
    case Icon::None:
        box.setIcon(QMessageBox::NoIcon);
        break;
    case Icon::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case Icon::Question:
        box.setIcon(QMessageBox::Question);
        break;
    case Icon::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case Icon::Critical:
        box.setIcon(QMessageBox::Critical);
        break;
    }
    // The buttons in the order the box shows them, left to right.
    std::vector<QMessageBox::StandardButton> order;
    switch (buttons) {
    case Buttons::OK:
        order = {QMessageBox::Ok};
        break;
    case Buttons::OKCancel:
        order = {QMessageBox::Ok, QMessageBox::Cancel};
        break;
    case Buttons::YesNo:
        order = {QMessageBox::Yes, QMessageBox::No};
        break;
    case Buttons::YesNoCancel:
        order = {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel};
        break;
    case Buttons::RetryCancel:
        order = {QMessageBox::Retry, QMessageBox::Cancel};
        break;
    }
    QMessageBox::StandardButtons all;
    for (QMessageBox::StandardButton b : order)
        all |= b;
    box.setStandardButtons(all);
    // A position the box does not have leaves the first button the default.
    auto position = static_cast<std::size_t>(defaultButton);
    box.setDefaultButton(order[position < order.size() ? position : 0]);
    // A box shown while busy must still take the mouse.
    if (busy_)
        QApplication::setOverrideCursor(Qt::ArrowCursor);
    int pressed = box.exec();
    if (busy_)
        QApplication::restoreOverrideCursor();
    switch (pressed) {
    case QMessageBox::Ok:
        return Answer::OK;
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    case QMessageBox::Retry:
        return Answer::Retry;
    default:
        break;
    }
    // Closed with Escape or the close box: the box's way out.
    switch (buttons) {
    case Buttons::OK:
        return Answer::OK;
    case Buttons::YesNo:
        return Answer::No;
    default:
        return Answer::Cancel;
    }
}

Answer QtPrompter::DetailBox(const std::string& text, const std::string& detail, Buttons buttons,
                             Icon icon) {
    detail_ = Q(detail);
    return MessageBox(text, buttons, icon);
}

void QtPrompter::ShowDetail(QMessageBox& box, const QString& detail) {
    if (detail.isEmpty())
        return;
    // A list of many files in the text made a box taller than the screen; the
    // detail area scrolls, and it is shown open, since the list is the message.
    box.setDetailedText(detail);
    for (QAbstractButton* button : box.buttons())
        if (box.buttonRole(button) == QMessageBox::ActionRole)
            button->click();
}

QString QtPrompter::QtFilter(const std::string& filter) {
    QStringList parts = Q(filter).split('|');
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString name = parts[i].trimmed();
        QStringList patterns = parts[i + 1].split(';', Qt::SkipEmptyParts);
        for (QString& p : patterns) {
            p = p.trimmed();
            if (p == "*.*")
                p = "*";
        }
        // The pattern is named in the caption already; Qt reads it from the brackets.
        qsizetype open = name.lastIndexOf('(');
        if (open > 0 && name.endsWith(')'))
            name = name.left(open).trimmed();
        out << name + " (" + patterns.join(' ') + ")";
    }
    return out.join(";;");
}

std::optional<std::string> QtPrompter::RunFileDialog(const FileDialog& dialog, bool save) {
    // The dialog reads the folder from the moment it is made.
    ReleaseHeldFiles();
    QFileDialog box(Owner(), Q(dialog.title), QString(), QtFilter(dialog.filter));
    box.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    box.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (save && !dialog.promptOverwrite)
        box.setOption(QFileDialog::DontConfirmOverwrite);
    if (!dialog.defaultExt.empty())
        box.setDefaultSuffix(Q(dialog.defaultExt));
    if (!dialog.initialPath.empty()) {
        QFileInfo info(Q(dialog.initialPath));
        if (info.isDir()) {
            box.setDirectory(info.absoluteFilePath());
        } else {
            box.setDirectory(info.absolutePath());
            box.selectFile(info.fileName());
        }
    }
    if (box.exec() != QDialog::Accepted || box.selectedFiles().isEmpty())
        return std::nullopt;
    return S(box.selectedFiles().first());
}

std::optional<std::string> QtPrompter::OpenFile(const FileDialog& dialog) {
    return RunFileDialog(dialog, false);
}

std::optional<std::string> QtPrompter::SaveFile(const FileDialog& dialog) {
    return RunFileDialog(dialog, true);
}

std::optional<std::string> QtPrompter::Password(const std::string& prompt) {
    ReleaseHeldFiles();
    bool ok = false;
    QString typed =
        QInputDialog::getText(Owner(), TitleOr({}), Q(prompt), QLineEdit::Password, QString(), &ok);
    if (!ok)
        return std::nullopt;
    return S(typed);
}

void QtPrompter::Yield() {
    ReleaseHeldFiles();
    QCoreApplication::processEvents();
}

void QtPrompter::Pause(int ms) {
    ReleaseHeldFiles();
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void QtPrompter::SetBusy(bool busy) {
    if (busy == busy_)
        return;
    busy_ = busy;
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

} // namespace mailstow
