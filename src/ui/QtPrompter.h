#pragma once

#include "util/Prompter.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QMessageBox;

namespace mailstow {

// The prompter of the real program: Qt message boxes, file dialogs and input
// dialogs over the given window, and the application's event loop for yields.
class QtPrompter : public Prompter {
  public:
    // Made after the application, it lets files stay open under a FileHold between
    // passes of the event loop, and releases them before each pass and each dialog.
    explicit QtPrompter(QWidget* parent = nullptr);
    ~QtPrompter() override;

    void SetParent(QWidget* parent) { parent_ = parent; }

    Answer MessageBox(const std::string& text, Buttons buttons, Icon icon,
                      const std::string& title = {},
                      DefaultButton defaultButton = DefaultButton::First) override;
    std::optional<std::string> OpenFile(const FileDialog& dialog) override;
    std::optional<std::string> SaveFile(const FileDialog& dialog) override;
    std::optional<std::string> Password(const std::string& prompt) override;
    void Yield() override;
    void Pause(int ms) override;
    void SetBusy(bool busy) override;
    Answer DetailBox(const std::string& text, const std::string& detail, Buttons buttons,
                     Icon icon) override;

    // "Backup Files (*.msw)|*.msw|All Files (*.*)|*.*" in Qt's form:
    // "Backup Files (*.msw);;All Files (*)".
    static QString QtFilter(const std::string& filter);

    // The window boxes and dialogs belong to: the modal window on top (a dialog
    // over the wizard), else the parent, else the active window; none when that
    // is hidden (a silent run's wizard).
    QWidget* Owner() const;

  private:
    static void ShowDetail(QMessageBox& box, const QString& detail);
    std::optional<std::string> RunFileDialog(const FileDialog& dialog, bool save);

    QPointer<QWidget> parent_;
    bool busy_ = false;
    // The list the next box shows in its detail area.
    QString detail_;
    std::optional<FileHold> hold_;
};

} // namespace mailstow
