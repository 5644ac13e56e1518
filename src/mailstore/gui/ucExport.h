#pragma once

#include "mailstore/ArchiveStore.h"
#include "mailstore/MessageWriter.h"
#include "mailstore/Sources.h"

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTreeWidget;

namespace mailstow {
class Prompter;
namespace reg {
class RegistryPrimitives;
}
} // namespace mailstow

// The export pages: where the messages come from, which of them, where they go,
// and the export itself with its counts.
namespace mailstow::mailstore {

// What the pages have chosen so far, shared between them.
struct ExportChoice {
    std::unique_ptr<BackupArchive> archive; // when the source is a backup
    std::vector<SourceIdentity> identities;
    std::unique_ptr<ByteSource> addressBook;
    std::vector<std::string> problems;          // found while opening the source
    std::vector<std::vector<std::string>> only; // the chosen store files of each identity
    bool contacts = false;
    std::string target;
    ExportFormat format = ExportFormat::Eml;
};

// The source: this profile, or a backup file with its password.
class ucExport1 : public QWidget {
    Q_OBJECT

  public:
    ucExport1(ExportChoice& choice, Prompter& prompter, reg::RegistryPrimitives& registry,
              QWidget* parent = nullptr);
    // Opens the source; says why not and stays when it cannot.
    bool CheckReady();

    QRadioButton* optProfile() const { return optProfile_; }
    QRadioButton* optBackup() const { return optBackup_; }
    QLineEdit* txtFileName() const { return txtFileName_; }
    QLineEdit* txtPassword() const { return txtPassword_; }
    QPushButton* cmdBrowse() const { return cmdBrowse_; }

  private:
    void Browse();
    void ShowChoice();
    ExportChoice& choice_;
    Prompter& prompter_;
    reg::RegistryPrimitives& registry_;
    QRadioButton* optProfile_ = nullptr;
    QRadioButton* optBackup_ = nullptr;
    QLineEdit* txtFileName_ = nullptr;
    QLineEdit* txtPassword_ = nullptr;
    QPushButton* cmdBrowse_ = nullptr;
};

// The identities and their folders as a tree with message counts, each ticked.
class ucExport2 : public QWidget {
    Q_OBJECT

  public:
    ucExport2(ExportChoice& choice, Prompter& prompter, QWidget* parent = nullptr);
    // Fills the tree from the opened source.
    void Load();
    bool CheckReady();
    QTreeWidget* tvwFolders() const { return tvwFolders_; }

  private:
    ExportChoice& choice_;
    Prompter& prompter_;
    QTreeWidget* tvwFolders_ = nullptr;
};

// The target folder and the format.
class ucExport3 : public QWidget {
    Q_OBJECT

  public:
    ucExport3(ExportChoice& choice, Prompter& prompter, QWidget* parent = nullptr);
    bool CheckReady();
    QLineEdit* txtFolder() const { return txtFolder_; }
    QComboBox* cboFormat() const { return cboFormat_; }
    QPushButton* cmdBrowse() const { return cmdBrowse_; }

  private:
    ExportChoice& choice_;
    Prompter& prompter_;
    QLineEdit* txtFolder_ = nullptr;
    QComboBox* cboFormat_ = nullptr;
    QPushButton* cmdBrowse_ = nullptr;
};

// The export under way, then what it wrote and a way to the folder.
class ucExport4 : public QWidget {
    Q_OBJECT

  public:
    ucExport4(ExportChoice& choice, Prompter& prompter, QWidget* parent = nullptr);
    void InitNow();
    // Runs the whole export; Finish has been emitted once when it returns.
    void StartExport();
    // Opens the target folder in the file manager; false when it cannot.
    bool OpenFolder();

    QProgressBar* prgExport() const { return prgExport_; }
    QLabel* lblSummary() const { return lblSummary_; }
    QPushButton* cmdOpenFolder() const { return cmdOpenFolder_; }

  signals:
    void Finish(bool bSuccess);

  private:
    ExportChoice& choice_;
    Prompter& prompter_;
    QLabel* lblStatus_ = nullptr;
    QProgressBar* prgExport_ = nullptr;
    QLabel* lblSummary_ = nullptr;
    QPushButton* cmdOpenFolder_ = nullptr;
};

} // namespace mailstow::mailstore
