#pragma once
// A vertical scroll bar used as a spin control: Min 10000 at its top, Max 1 at its
// bottom, so the upper arrow raises the number. Value is refused outside 1..10000
// with error 380. Change fires only when the value differs; GotFocus on focus.
#include <QScrollBar>

namespace zev {

class SpinScrollBar : public QScrollBar {
  Q_OBJECT
 public:
  explicit SpinScrollBar(QWidget* parent = nullptr);
  int Min() const { return 10000; }
  int Max() const { return 1; }
  int Value() const;
  void setValue(int v);  // RuntimeError 380 outside 1..10000

 Q_SIGNALS:
  void Change();
  void GotFocus();

 protected:
  void focusInEvent(QFocusEvent* e) override;
};

}  // namespace zev
