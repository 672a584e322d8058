/*
 * Holds a Min..Max range and a Value as floats and paints a framed bar whose filled length follows
 * the value. Invalid values are refused through raiseError. The pixel length drawn last is kept in
 * drawn_, which setValue compares against before asking for a repaint.
 */
#include "controls/progress_bar.h"

#include <QPainter>
#include <QStyleOption>

#include "platform/rt_error.h"

namespace zev {

ProgressBar::ProgressBar(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void ProgressBar::setMin(double v) {
  const float f = static_cast<float>(v);
  // A Min equal to or above the current Max is refused. The comparison is made after narrowing to
  // float.
  if (f >= max_) raiseError(err::InvalidPropertyValue, QStringLiteral("ProgressBar"));
  min_ = f;
  if (value_ < min_) value_ = min_;
  update();
}

void ProgressBar::setMax(double v) {
  const float f = static_cast<float>(v);
  if (f == 0.0f || f <= min_) raiseError(err::InvalidPropertyValue, QStringLiteral("ProgressBar"));
  max_ = f;
  if (value_ > max_) value_ = max_;
  // Resetting to -1 makes the next setValue differ from drawn_ and ask for a repaint.
  drawn_ = -1;
  update();
}

void ProgressBar::setValue(double v) {
  const float f = static_cast<float>(v);
  if (!(f >= min_ && f <= max_)) raiseError(err::InvalidPropertyValue, QStringLiteral("ProgressBar"));
  value_ = f;
  // Example: a bar 204 pixels wide has 200 fill pixels over 0..100. Steps smaller than half a unit
  // often leave the count unchanged, so no repaint is asked for.
  if (filledPixels() != drawn_) update();
}

double ProgressBar::fraction() const {
  const double span = double(max_) - double(min_);
  // An empty span reports 0 instead of dividing by zero.
  return span > 0 ? (double(value_) - double(min_)) / span : 0.0;
}

int ProgressBar::filledPixels() const {
  // Two pixels are left on each side. Example: width 104 and fraction 0.375 give 37.5, truncated
  // to 37.
  return static_cast<int>(fraction() * std::max(0, width() - 4));
}

void ProgressBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect r = rect().adjusted(0, 0, -1, -1);
  p.setPen(palette().color(QPalette::Mid));
  p.setBrush(palette().color(QPalette::Base));
  p.drawRect(r);
  // Recorded during paint, so that setValue compares against what is really on screen.
  drawn_ = filledPixels();
  if (drawn_ > 0) p.fillRect(QRect(2, 2, drawn_, height() - 4), palette().color(QPalette::Highlight));
}

}  // namespace zev
