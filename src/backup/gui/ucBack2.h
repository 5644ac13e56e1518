#pragma once

#include <QWidget>

#include <string>

namespace mailstow {
class Prompter;
}

namespace mailstow::backup {

// Stand-in for the backup file page: lets the wizard build until the page lands.
class ucBack2 : public QWidget {
    Q_OBJECT

  public:
    explicit ucBack2(Prompter& prompter, QWidget* parent = nullptr);

    void SetEnabled(bool) {}
    bool CheckReady() { return false; }
    std::string ZipFileName() const { return {}; }
    void SetZipFileName(const std::string&) {}
    std::string Password() const { return {}; }
    void SetPassword(const std::string&) {}
    std::string Comment() const { return {}; }
    void SetComment(const std::string&) {}
};

} // namespace mailstow::backup
