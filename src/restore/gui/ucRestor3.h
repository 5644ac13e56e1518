#pragma once

#include "restore/RestoreEngine.h"

#include <QWidget>

#include <memory>
#include <string>

class QCheckBox;
class QLabel;
class QProgressBar;
class QTimer;

namespace mailstow {
class Prompter;
namespace reg {
class RegistryPrimitives;
}
} // namespace mailstow

namespace mailstow::restore {

class clsRestore;

inline constexpr int kRestoreStepCount = 3;

// The restore page: runs the restore engine over the plan and draws what it
// reports, the identity being restored, the three steps with their marks, the bar,
// and at the end the result with the offer to start Outlook Express.
class ucRestor3 : public QWidget {
    Q_OBJECT

  public:
    ucRestor3(const clsRestore& plan, Prompter& prompter, reg::RegistryPrimitives& registry,
              QWidget* parent = nullptr);
    ~ucRestor3() override;

    // Back to "Ready to Restore".
    void InitNow();
    // Runs the whole restore; Finish has been emitted once when it returns.
    void StartRestore();

    std::string ZipFileName() const { return engine_.ZipFileName(); }
    void SetZipFileName(const std::string& v) { engine_.SetZipFileName(v); }
    std::string TempFolder() const { return engine_.TempFolder(); }
    void SetTempFolder(const std::string& v) { engine_.SetTempFolder(v); }
    std::string Password() const { return engine_.Password(); }
    void SetPassword(const std::string& v) { engine_.SetPassword(v); }
    // The "Run Outlook Express" box: 1 ticked, 0 not.
    long ShellOE() const;
    void SetShellOE(long v);
    std::string OEFileName() const { return engine_.OEFileName(); }
    void SetOEFileName(const std::string& v) { engine_.SetOEFileName(v); }

    // Draws step 0 to 2 as the current one: the marks before it ticked, its own
    // mark animated, its caption bold.
    void SetStep(int step);
    // The finish frame in place of the progress frame.
    void ShowFinish(const std::string& text, bool offerShell);

    QLabel* lblState() const { return lblState_; }
    QLabel* lblID() const { return lblID_; }
    QLabel* imgStep(int step) const;
    QLabel* lblStep(int step) const;
    QProgressBar* pbProgress() const { return pbProgress_; }
    QLabel* lblFinishState() const { return lblFinishState_; }
    QCheckBox* chkShell() const { return chkShell_; }

  signals:
    void Finish();

  private:
    // The engine's reports, drawn on the page.
    class Drawer;
    friend class Drawer;

    void ShowProgressFrame();
    void ShowMark(int step, const char* picture, int frame = 0);
    void SetCaptionBold(int step, bool bold);
    void tmrAnimation_Timer();

    std::unique_ptr<Drawer> drawer_;
    RestoreEngine engine_;
    QWidget* fmeStep_[2] = {};
    QLabel* lblState_ = nullptr;
    QLabel* lblID_ = nullptr;
    QLabel* imgStep_[kRestoreStepCount] = {};
    QLabel* lblStep_[kRestoreStepCount] = {};
    QProgressBar* pbProgress_ = nullptr;
    QLabel* lblFinishState_ = nullptr;
    QCheckBox* chkShell_ = nullptr;
    QTimer* tmrAnimation_ = nullptr;
    int currentStep_ = 0;
    int frame_ = 0;
};

} // namespace mailstow::restore
