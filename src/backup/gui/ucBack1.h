#pragma once

#include <QWidget>

#include <string>

namespace mailstow {
class Prompter;
class cProcessItem;
} // namespace mailstow

namespace mailstow::backup {

// Stand-in for the selection page: lets the wizard build until the page lands.
class ucBack1 : public QWidget {
    Q_OBJECT

  public:
    ucBack1(cProcessItem& catalogue, Prompter& prompter, QWidget* parent = nullptr);

    void LoadIdenList() {}
    bool CheckReady() { return false; }
    long TotalItem() const { return 0; }
    bool SelectItem(const std::string&, const std::string&) { return false; }
};

} // namespace mailstow::backup
