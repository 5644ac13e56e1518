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

// The backup page: runs the backup engine and draws what it reports, the three
// stages with their pictures, the progress bar and at the end the result.
class ucBack4 : public QWidget {
    Q_OBJECT

  public:
    ucBack4(cProcessItem& catalogue, Prompter& prompter, QWidget* parent = nullptr);
    ~ucBack4() override;

    // The registry the engine reads; null (the default) is the platform registry.
    void SetRegistry(reg::RegistryPrimitives* registry) { engine_.SetRegistry(registry); }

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
