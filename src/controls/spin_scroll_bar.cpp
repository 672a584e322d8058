#include "controls/spin_scroll_bar.h"

#include "platform/rt_error.h"

namespace zev {

// The inner slider runs 1..10000 from top to bottom; the value shown is its mirror.
SpinScrollBar::SpinScrollBar(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {
  QScrollBar::setRange(1, 10000);
  setSingleStep(1);
  setPageStep(1);
  QScrollBar::setValue(10000);
  setFocusPolicy(Qt::StrongFocus);
  connect(this, &QScrollBar::valueChanged, this, [this] { Q_EMIT Change(); });
}

int SpinScrollBar::Value() const {
  return 10001 - QScrollBar::value();
}

void SpinScrollBar::setValue(int v) {
  if (v < 1 || v > 10000) raiseError(err::InvalidPropertyValue, QStringLiteral("VScrollBar"));
  QScrollBar::setValue(10001 - v);
}

void SpinScrollBar::focusInEvent(QFocusEvent* e) {
  QScrollBar::focusInEvent(e);
  Q_EMIT GotFocus();
}

}  // namespace zev
