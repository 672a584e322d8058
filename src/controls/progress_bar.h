#pragma once
// The progress bar: single-precision Min, Max and Value. A Value outside Min..Max,
// or a Max of 0, is refused with error 380. Setting a value only schedules a
// repaint, and only when the drawn length changes, so long loops may set it often.
#include <QWidget>
#include <utility>

#include "platform/rt_error.h"

namespace zev {

// A step on a bar that may refuse its value or maximum (380): the bar keeps its old
// one and the work goes on.
template <class F>
void barStep(F&& step) {
  skipError(err::InvalidPropertyValue, std::forward<F>(step));
}

class ProgressBar : public QWidget {
  Q_OBJECT
 public:
  explicit ProgressBar(QWidget* parent = nullptr);

  float min() const { return min_; }
  float max() const { return max_; }
  float value() const { return value_; }
  void setMin(double v);
  void setMax(double v);    // RuntimeError 380 for 0
  void setValue(double v);  // RuntimeError 380 outside min..max

  // Filled fraction 0..1 as drawn.
  double fraction() const;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  int filledPixels() const;
  float min_ = 0, max_ = 100, value_ = 0;
  int drawn_ = -1;
};

}  // namespace zev
