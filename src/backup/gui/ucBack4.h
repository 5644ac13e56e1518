#pragma once

#include "backup/BackupEngine.h"
#include "backup/BackupObserver.h"

#include <QWidget>

#include <memory>
#include <string>

class QLabel;
class QTextEdit;
class QProgressBar;
class QTimer;

namespace mailstow {
class Prompter;
class cProcessItem;
namespace reg {
class RegistryPrimitives;
}
} // namespace mailstow

namespace mailstow::backup {

// Texts the page shows; the failure notice keeps its trailing blank.
inline constexpr const char* kReadyTitle = "Ready to Back up";
inline constexpr const char* kBackingUpTitle = "Backing Up";
inline constexpr const char* kCompletedTitle = "Backup Completed";
inline constexpr const char* kCompletedNotice =
    "Your Outlook Express data has been successfully backed up to the following file:";
inline constexpr const char* kFailNotice =
    "Your Outlook Express data haven't backed up successfully, please try again! ";
inline constexpr const char* kAdvice =
    "We recommend that you copy this file to a reliable medium like a removeable drive and store "
    "it in a safe place.";

// The backup page: runs the backup engine and draws what it reports, the three
// stages with their pictures, the progress bar and at the end the result.
class ucBack4 : public QWidget {
    Q_OBJECT

  public:
    // registry: the one the engine reads.
    ucBack4(cProcessItem& catalogue, Prompter& prompter, reg::RegistryPrimitives& registry,
            QWidget* parent = nullptr);
    ~ucBack4() override;

    void InitNow();
    // Runs the whole backup; Finish has been emitted once when it returns.
    void StartBackup();

    long TotalItem() const { return engine_.TotalItem(); }
    void SetTotalItem(long v) { engine_.SetTotalItem(v); }
    std::string ZipFileName() const { return engine_.ZipFileName(); }
    void SetZipFileName(const std::string& v) { engine_.SetZipFileName(v); }
    std::string Password() const { return engine_.Password(); }
    void SetPassword(const std::string& v) { engine_.SetPassword(v); }
    std::string Comment() const { return engine_.Comment(); }
    void SetComment(const std::string& v) { engine_.SetComment(v); }
    std::string TempDir() const { return engine_.TempDir(); }

  signals:
    void Finish(bool bSuccess);

  private:
    // The engine's reports, drawn on the page; kept apart from the page because
    // the engine's Finish report and the page's Finish signal share a name.
    class Drawer;
    friend class Drawer;

    void ShowProgressView();

    std::unique_ptr<Drawer> drawer_;
    BackupEngine engine_;
    QLabel* lblState_ = nullptr;
    QWidget* fraProgress_ = nullptr;
    QWidget* fraResult_ = nullptr;
    QLabel* imgStep_[kBackupStepCount] = {};
    QLabel* lblStep_[kBackupStepCount] = {};
    QProgressBar* pbProgress_ = nullptr;
    QLabel* lblResultTitle_ = nullptr;
    QLabel* lblNotice_ = nullptr;
    QTextEdit* lblPath_ = nullptr;
    QLabel* lblAdvice_ = nullptr;
    QTimer* tmrAnimation_ = nullptr;
};

} // namespace mailstow::backup
