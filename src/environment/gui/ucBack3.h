#pragma once

#include <QTimer>
#include <QWidget>

class QCheckBox;
class QLabel;

namespace mailstow {

class Prompter;

// The page that makes sure Outlook Express and Windows Messenger are closed before a
// backup or a restore: it looks for them each time it is shown and lets the wizard
// go on only when both boxes say they are not running. The user may tick the boxes
// by hand.
class ucBack3 : public QWidget {
    Q_OBJECT

  public:
    explicit ucBack3(Prompter& prompter, QWidget* parent = nullptr);

    // Looks for running copies and sets both boxes.
    void CheckRunning();
    bool CheckReady();

    bool OEvalue() const;
    void SetOEvalue(bool notRunning);
    bool MessengerValue() const;
    void SetMessengerValue(bool notRunning);

  private:
    // One interval of Timer1, with the message loop running through the prompter.
    void Pause();

    Prompter& prompter_;
    QCheckBox* chkOE_ = nullptr;
    QCheckBox* chkMessenger_ = nullptr;
    QLabel* lblAutoCheck_ = nullptr;
    QLabel* lblDone_ = nullptr;
    QTimer Timer1;
};

} // namespace mailstow
