#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QMessageBox;
class QPushButton;
class QStackedWidget;

namespace mailstow {

class Prompter;
class cProcessItem;
class frmAbout;
class ucStep0;
class ucStep1;
class ucBack3;
namespace reg {
class RegistryPrimitives;
}
namespace restore {
class clsRestore;
class ucRestor1;
class ucRestor2;
class ucRestor3;
} // namespace restore
namespace mailstore {
struct ExportChoice;
class ucExport1;
class ucExport2;
class ucExport3;
class ucExport4;
} // namespace mailstore
namespace backup {
class ucBack1;
class ucBack2;
class ucBack4;
} // namespace backup

// The wizard window: holds every page, shows the one its page number selects and
// moves between them with Back and Next.
class frmMain : public QWidget {
    Q_OBJECT

  public:
    frmMain(Prompter& prompter, reg::RegistryPrimitives& registry, QWidget* parent = nullptr);
    ~frmMain() override;

    // Closes without the closing question when set (the program's own closes).
    bool bNotAskExit = false;

    int PageNumber() const { return pageNumber_; }
    // While the backup or the restore runs the window refuses to close.
    bool BackupRunning() const { return backupRunning_; }
    bool RestoreRunning() const { return restoreRunning_; }
    bool ExportRunning() const { return exportRunning_; }

    QPushButton* cmdAbout() const { return cmdAbout_; }
    QPushButton* cmdHelp() const { return cmdHelp_; }
    QPushButton* cmdBack() const { return cmdBack_; }
    QPushButton* cmdNext() const { return cmdNext_; }
    QPushButton* cmdCancel() const { return cmdCancel_; }

    ucStep0* Step0() const { return step0_; }
    ucStep1* Step1() const { return step1_; }
    backup::ucBack1* Back1() const { return back1_; }
    backup::ucBack2* Back2() const { return back2_; }
    ucBack3* Back3() const { return back3_; }
    backup::ucBack4* Back4() const { return back4_; }
    restore::ucRestor1* Restor1() const { return restor1_; }
    restore::ucRestor2* Restor2() const { return restor2_; }
    restore::ucRestor3* Restor3() const { return restor3_; }
    mailstore::ucExport1* Export1() const { return export1_; }
    mailstore::ucExport2* Export2() const { return export2_; }
    mailstore::ucExport3* Export3() const { return export3_; }
    mailstore::ucExport4* Export4() const { return export4_; }
    // The page on show.
    QWidget* CurrentPage() const;

    cProcessItem& Catalogue() const { return *catalogue_; }
    restore::clsRestore& RestorePlan() const { return *restorePlan_; }

  public slots:
    void cmdNext_Click();
    void cmdBack_Click();
    void cmdCancel_Click();
    void cmdHelp_Click();
    void cmdAbout_Click();
    void ucBack4_Finish(bool bSuccess);
    void ucRestor3_Finish();
    void ucExport4_Finish();
    // Saves the finished backup's choices as an auto-backup script, then closes.
    void SaveScriptFromWizard();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void ShowPage();
    QWidget* PageFor(int pageNumber) const;
    void RunBackup();
    void RunRestore();
    void RunExport();
    // Runs an engine with Back, Next and Cancel off and running set meanwhile.
    void RunLocked(bool& running, const std::function<void()>& run);
    // Starts Outlook Express after a restore, or says why it cannot.
    void RunOutlookExpress();
    void Centre();

    Prompter& prompter_;
    reg::RegistryPrimitives& registry_;
    std::unique_ptr<cProcessItem> catalogue_;
    std::unique_ptr<restore::clsRestore> restorePlan_;
    std::unique_ptr<mailstore::ExportChoice> exportChoice_;
    int pageNumber_ = 0;
    bool backupRunning_ = false;
    bool restoreRunning_ = false;
    bool exportRunning_ = false;
    bool centred_ = false;
    // Shown without a modal loop while an engine runs: such a loop would run
    // inside the engine's yield and hold the run until closed.
    QPointer<frmAbout> runningAbout_;
    QPointer<QMessageBox> runningNotice_;

    QStackedWidget* pages_ = nullptr;
    ucStep0* step0_ = nullptr;
    ucStep1* step1_ = nullptr;
    backup::ucBack1* back1_ = nullptr;
    backup::ucBack2* back2_ = nullptr;
    ucBack3* back3_ = nullptr;
    backup::ucBack4* back4_ = nullptr;
    restore::ucRestor1* restor1_ = nullptr;
    restore::ucRestor2* restor2_ = nullptr;
    restore::ucRestor3* restor3_ = nullptr;
    mailstore::ucExport1* export1_ = nullptr;
    mailstore::ucExport2* export2_ = nullptr;
    mailstore::ucExport3* export3_ = nullptr;
    mailstore::ucExport4* export4_ = nullptr;

    QPushButton* cmdAbout_ = nullptr;
    QPushButton* cmdHelp_ = nullptr;
    QPushButton* cmdBack_ = nullptr;
    QPushButton* cmdNext_ = nullptr;
    QPushButton* cmdCancel_ = nullptr;
};

} // namespace mailstow
