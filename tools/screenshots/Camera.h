#pragma once

#include <QString>
#include <QStringList>

#include <string>

class QWidget;

namespace mailstow::screenshots {

// Writes pictures of top-level widgets as PNG files into one folder. The tour runs
// in a scratch home; the pictures show it as the home a reader would have, so that
// they do not change from run to run.
class Camera {
  public:
    Camera(const QString& folder, const std::string& scratchHome, const std::string& shownHome);

    // The text with the scratch home written as the shown one.
    std::string Shown(const std::string& text) const;
    // A picture of the whole widget, frame and all, as file; a file that already
    // holds the same picture is left alone.
    void Take(QWidget* top, const QString& file);

    const QStringList& Taken() const { return taken_; }

  private:
    QString ShownText(const QString& text) const;

    QString folder_;
    QString scratchHome_;
    QString shownHome_;
    QStringList taken_;
};

} // namespace mailstow::screenshots
