#pragma once

#include <QWidget>

class QLabel;
class QTextBrowser;

namespace mailstow {

// The welcome page.
class ucStep0 : public QWidget {
    Q_OBJECT

  public:
    explicit ucStep0(QWidget* parent = nullptr);

    QTextBrowser* rtfWelcome() const { return rtfWelcome_; }

  private:
    QTextBrowser* rtfWelcome_ = nullptr;
};

} // namespace mailstow
