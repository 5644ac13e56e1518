#pragma once

#include <QWidget>

#include <string>

class QPushButton;
class QStackedWidget;

namespace mailstow {

class Prompter;

// The wizard window. For now it holds its welcome page only; the pages after it
// join as they are built.
class frmMain : public QWidget {
    Q_OBJECT

  public:
    explicit frmMain(Prompter& prompter, QWidget* parent = nullptr);
    ~frmMain() override;

    // Closes without the closing question when set (the program's own closes).
    bool bNotAskExit = false;

    int PageNumber() const { return pageNumber_; }
    QPushButton* cmdBack() const { return cmdBack_; }
    QPushButton* cmdNext() const { return cmdNext_; }
    QPushButton* cmdCancel() const { return cmdCancel_; }

  public slots:
    void cmdNext_Click();
    void cmdBack_Click();
    void cmdCancel_Click();
    void cmdHelp_Click();
    void cmdAbout_Click();

  private:
    QWidget* MakeWelcomePage();
    void ShowPage();

    Prompter& prompter_;
    int pageNumber_ = 0;
    QStackedWidget* pages_ = nullptr;
    QPushButton* cmdBack_ = nullptr;
    QPushButton* cmdNext_ = nullptr;
    QPushButton* cmdCancel_ = nullptr;
};

} // namespace mailstow
