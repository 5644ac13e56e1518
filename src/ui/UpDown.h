#pragma once

#include <QWidget>

class QToolButton;

namespace mailstow {

// A pair of arrows that steps a whole number up and down within a range, beside a
// box that shows the number; the box is the caller's, so typing into it leaves the
// arrows' value where it was.
class UpDown : public QWidget {
    Q_OBJECT

  public:
    explicit UpDown(QWidget* parent = nullptr);

    void SetRange(int minimum, int maximum);
    int Value() const { return value_; }
    // False, and the value unchanged, for a number outside the range.
    bool SetValue(int value);

    QToolButton* UpArrow() const { return up_; }
    QToolButton* DownArrow() const { return down_; }

  protected:
    // The pair takes the focus as one control: Up and Down step it, as the arrows do.
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  signals:
    // The value changed, by an arrow or by SetValue.
    void Change(int value);

  private:
    void Step(int by);

    QToolButton* up_ = nullptr;
    QToolButton* down_ = nullptr;
    int minimum_ = 0;
    int maximum_ = 100;
    int value_ = 0;
};

} // namespace mailstow
