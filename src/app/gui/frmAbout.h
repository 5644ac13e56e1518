#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace mailstow {

class Prompter;

// The project's home on the web, as the about box links to it.
inline constexpr const char* kHomePage = "https://mailstow.example.org/";
inline constexpr const char* kVersionText = "Version: 1.20 (Build 9/12/2004)";

// The about box: product name, version and the links to the help file and the
// project's home.
class frmAbout : public QDialog {
    Q_OBJECT

  public:
    explicit frmAbout(Prompter& prompter, QWidget* parent = nullptr);

    QPushButton* cmdOK() const { return cmdOK_; }
    QLabel* lblHelp() const { return lblHelp_; }
    QLabel* lblHome() const { return lblHome_; }

  public slots:
    // Opens a link's target through the shell and says why when that fails.
    void OpenLink(const QString& target);

  private:
    Prompter& prompter_;
    QPushButton* cmdOK_ = nullptr;
    QLabel* lblHelp_ = nullptr;
    QLabel* lblHome_ = nullptr;
};

} // namespace mailstow
