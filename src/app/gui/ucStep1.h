#pragma once

#include <QWidget>

class QButtonGroup;
class QLabel;
class QRadioButton;

namespace mailstow {

// The task choice page: back up (0), restore (1), configure the auto-backup
// script (2) or export messages and contacts (3).
class ucStep1 : public QWidget {
    Q_OBJECT

  public:
    static constexpr short kBackup = 0;
    static constexpr short kRestore = 1;
    static constexpr short kConfig = 2;
    static constexpr short kExport = 3;

    explicit ucStep1(QWidget* parent = nullptr);

    short Method() const;
    // Selects the matching option; a number without one is ignored.
    void SetMethod(short method);
    // A task this build cannot do yet is shown greyed, with the reason as its tip.
    void SetAvailable(short method, bool available);

    QRadioButton* optMethod(short method) const;

  private:
    QButtonGroup* group_ = nullptr;
    QLabel* lblMethod_[4] = {};
};

} // namespace mailstow
