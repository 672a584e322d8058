/*
 * Turns the mouse events of a QLabel into calls of its handler members. The buttons and modifiers
 * are packed into small or-ed codes, and positions go from pixels into twips. Click is built here:
 * the left button must be pressed on this control and released inside its rectangle, with pressed_
 * remembering the press between the two events. Mouse tracking is on, so MouseMove also fires with
 * no button held.
 */
#include "controls/image_control.h"

#include <QMouseEvent>

#include "controls/twips.h"

namespace zev {

namespace {
// The widget-relative pixel position times twips per pixel, so the handlers get coordinates in
// twips from the control's top left.
float twX(const QMouseEvent* e) {
  return float(e->position().x() * twips::perPixelX());
}
float twY(const QMouseEvent* e) {
  return float(e->position().y() * twips::perPixelY());
}
}  // namespace

ImageControl::ImageControl(QWidget* parent) : QLabel(parent) {
  setMouseTracking(true);
}

ImageControl::ImageControl(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setMouseTracking(true);
}

// Each Qt button flag sets its own bit, so several buttons add up; left and middle give 1 | 4 = 5.
int ImageControl::vbButton(Qt::MouseButtons b) {
  int v = 0;
  if (b & Qt::LeftButton) v |= 1;
  if (b & Qt::RightButton) v |= 2;
  if (b & Qt::MiddleButton) v |= 4;
  return v;
}

// Works like vbButton for modifiers; Shift with Alt gives 1 | 4 = 5, and other modifiers add
// nothing.
int ImageControl::vbShift(Qt::KeyboardModifiers m) {
  int v = 0;
  if (m & Qt::ShiftModifier) v |= 1;
  if (m & Qt::ControlModifier) v |= 2;
  if (m & Qt::AltModifier) v |= 4;
  return v;
}

void ImageControl::mousePressEvent(QMouseEvent* e) {
  e->accept();
  // Buttons held together arrive as one value (left and right: 3).
  if (e->button() == Qt::LeftButton) pressed_ = true;
  // The button that caused the press is or-ed into those already held, so it is always part of the
  // code.
  if (MouseDown) MouseDown(vbButton(e->buttons() | e->button()), vbShift(e->modifiers()), twX(e), twY(e));
}

void ImageControl::mouseMoveEvent(QMouseEvent* e) {
  e->accept();
  if (MouseMove) MouseMove(vbButton(e->buttons()), vbShift(e->modifiers()), twX(e), twY(e));
}

void ImageControl::mouseReleaseEvent(QMouseEvent* e) {
  e->accept();
  // Decided before any handler runs: it needs a left press recorded here, a left release, and a
  // release point inside the control.
  const bool click = pressed_ && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
  // Cleared before the handlers run, so a second release without a new press never counts as a
  // click.
  if (e->button() == Qt::LeftButton) pressed_ = false;
  // The handlers may close or move the window; nothing of this control is used after them.
  if (MouseUp) MouseUp(vbButton(e->button()), vbShift(e->modifiers()), twX(e), twY(e));
  if (click && Click) Click();
}

void ImageControl::mouseDoubleClickEvent(QMouseEvent* e) {
  e->accept();
  // The second press of a double click comes here instead of mousePressEvent, so it gets no
  // MouseDown and sets no pressed_; its release then gives MouseUp but no Click.
  if (DblClick) DblClick();
}

}  // namespace zev
