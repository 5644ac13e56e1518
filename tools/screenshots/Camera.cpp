#include "Camera.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QSaveFile>
#include <QTextEdit>
#include <QWidget>

#include <functional>
#include <stdexcept>
#include <vector>

namespace mailstow::screenshots {

namespace {

// A label or line edit that changes its text grows or shrinks only once its
// layout has run; nested layouts ask their parents in turn.
void SettleLayouts() {
    for (int i = 0; i < 4; ++i)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

} // namespace

Camera::Camera(const QString& folder, const std::string& scratchHome, const std::string& shownHome)
    : folder_(folder), scratchHome_(QString::fromStdString(scratchHome)),
      shownHome_(QString::fromStdString(shownHome)) {
    if (!QDir().mkpath(folder_))
        throw std::runtime_error("cannot make the folder " + folder_.toStdString());
}

QString Camera::ShownText(const QString& text) const {
    QString shown = text;
    return shown.replace(scratchHome_, shownHome_);
}

std::string Camera::Shown(const std::string& text) const {
    return ShownText(QString::fromStdString(text)).toStdString();
}

void Camera::Take(QWidget* top, const QString& file) {
    // Texts that name the scratch home are shown with the reader's home for the
    // picture and put back at once: the pages go on reading them.
    std::vector<std::function<void()>> putBack;
    for (QLabel* label : top->findChildren<QLabel*>()) {
        const QString text = label->text();
        if (QString shown = ShownText(text); shown != text) {
            label->setText(shown);
            putBack.push_back([label, text] { label->setText(text); });
        }
    }
    for (QLineEdit* edit : top->findChildren<QLineEdit*>()) {
        if (edit->echoMode() != QLineEdit::Normal)
            continue;
        const QString text = edit->text();
        if (QString shown = ShownText(text); shown != text) {
            edit->setText(shown);
            edit->setCursorPosition(0);
            putBack.push_back([edit, text] { edit->setText(text); });
        }
    }
    // The backup's result page shows its path in a read-only text box.
    for (QTextEdit* edit : top->findChildren<QTextEdit*>()) {
        if (!edit->isReadOnly())
            continue;
        const QString text = edit->toPlainText();
        if (QString shown = ShownText(text); shown != text) {
            edit->setPlainText(shown);
            putBack.push_back([edit, text] { edit->setPlainText(text); });
        }
    }
    SettleLayouts();
    const QImage image = top->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (auto& undo : putBack)
        undo();
    SettleLayouts();

    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (image.isNull() || !image.save(&buffer, "PNG"))
        throw std::runtime_error("cannot draw " + file.toStdString());
    const QString path = QDir(folder_).filePath(file);
    taken_ << file;
    QFile old(path);
    if (old.open(QIODevice::ReadOnly) && old.readAll() == bytes)
        return;
    old.close();
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        throw std::runtime_error("cannot write " + path.toStdString() + ": " +
                                 out.errorString().toStdString());
}

} // namespace mailstow::screenshots
