#pragma once

#include <QWidget>

namespace mailstow {

class Prompter;

// Stand-in for the running-program check page: lets the wizard build until the
// page lands.
class ucBack3 : public QWidget {
    Q_OBJECT

  public:
    explicit ucBack3(Prompter& prompter, QWidget* parent = nullptr);

    void CheckRunning() {}
    bool CheckReady() { return false; }
    bool OEvalue() const { return false; }
    void SetOEvalue(bool) {}
    bool MessengerValue() const { return false; }
    void SetMessengerValue(bool) {}
};

} // namespace mailstow
