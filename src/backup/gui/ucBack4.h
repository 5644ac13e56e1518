#pragma once

#include <QWidget>

#include <string>

namespace mailstow {
class Prompter;
class cProcessItem;
} // namespace mailstow

namespace mailstow::backup {

// Stand-in for the backup page: lets the wizard build until the page lands.
class ucBack4 : public QWidget {
    Q_OBJECT

  public:
    ucBack4(cProcessItem& catalogue, Prompter& prompter, QWidget* parent = nullptr);

    void InitNow() {}
    void StartBackup() { emit Finish(false); }
    void SetTotalItem(long) {}
    void SetZipFileName(const std::string&) {}
    void SetPassword(const std::string&) {}
    void SetComment(const std::string&) {}
    std::string TempDir() const { return {}; }

  signals:
    void Finish(bool bSuccess);
};

} // namespace mailstow::backup
