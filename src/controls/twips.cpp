/*
 * Converts between twips and pixels through a whole twips-per-pixel factor, taken from the primary
 * screen's logical dpi on each conversion. The geometry setters convert to pixels and keep the
 * twips they were given in widget properties. The getters return that kept value while the
 * widget's present pixel value still maps to it; otherwise they convert the pixels back. A twips
 * value therefore reads back unchanged despite pixel rounding.
 */
#include "controls/twips.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

#include "platform/numbers.h"

namespace zev::twips {

namespace {
int perPixel(bool x) {
  const QScreen* s = QGuiApplication::primaryScreen();
  const double dpi = s ? (x ? s->logicalDotsPerInchX() : s->logicalDotsPerInchY()) : 96.0;
  // Examples: 96 dpi gives 15, 120 dpi gives 12, 110 dpi gives 13.09 rounded to 13. A missing
  // screen or a dpi of zero or less counts as 96, and the factor is never below 1.
  const int tpp = static_cast<int>(std::lround(1440.0 / (dpi > 0 ? dpi : 96.0)));
  return tpp > 0 ? tpp : 1;
}
}  // namespace

int perPixelX() {
  return perPixel(true);
}
int perPixelY() {
  return perPixel(false);
}
int toPxX(double tw) {
  // lround rounds halves away from zero. Example: 1000 twips at 15 a pixel is 66.67, which becomes
  // 67.
  return static_cast<int>(std::lround(tw / perPixelX()));
}
int toPxY(double tw) {
  return static_cast<int>(std::lround(tw / perPixelY()));
}
double fromPxX(int px) {
  return double(px) * perPixelX();
}
double fromPxY(int px) {
  return double(px) * perPixelY();
}
int toPxXInt(double tw) {
  // Twips are rounded half to even, then divided with truncation. Example: 1000 twips at 15 gives
  // 66, where toPxX gives 67.
  return static_cast<int>(num::roundHalfEven(tw)) / perPixelX();
}
int toPxYInt(double tw) {
  return static_cast<int>(num::roundHalfEven(tw)) / perPixelY();
}

namespace {
// The last twips value set for a dimension is kept, so that reading it back gives
// the same twips as long as the widget still has the pixel size that value maps to.
constexpr const char* kKeys[] = {"zevTwL", "zevTwT", "zevTwW", "zevTwH"};
enum Dim { L, T, W, H };
void remember(QWidget* w, Dim d, double v) {
  w->setProperty(kKeys[d], v);
}
double recall(const QWidget* w, Dim d, int px, bool x) {
  const QVariant v = w->property(kKeys[d]);
  if (v.isValid()) {
    const double tw = v.toDouble();
    // Example: 1000 twips was set and the widget is 67 pixels wide, so 1000 is returned rather
    // than 1005. After a resize to another pixel size, the kept value is ignored.
    if ((x ? toPxX(tw) : toPxY(tw)) == px) return tw;
  }
  return x ? fromPxX(px) : fromPxY(px);
}
}  // namespace

void setGeometry(QWidget* w, double left, double top, double width, double height) {
  w->setGeometry(toPxX(left), toPxY(top), toPxX(width), toPxY(height));
  remember(w, L, left);
  remember(w, T, top);
  remember(w, W, width);
  remember(w, H, height);
}
void setHeight(QWidget* w, double h) {
  if (w->isWindow()) {
    w->resize(w->width(), toPxY(h));
  } else {
    w->setGeometry(w->x(), w->y(), w->width(), toPxY(h));
  }
  remember(w, H, h);
}
void setWidth(QWidget* w, double wd) {
  w->resize(toPxX(wd), w->height());
  remember(w, W, wd);
}
void setLeft(QWidget* w, double l) {
  w->move(toPxX(l), w->y());
  remember(w, L, l);
}
void setTop(QWidget* w, double t) {
  w->move(w->x(), toPxY(t));
  remember(w, T, t);
}
double height(const QWidget* w) {
  return recall(w, H, w->height(), false);
}
double width(const QWidget* w) {
  return recall(w, W, w->width(), true);
}
double left(const QWidget* w) {
  return recall(w, L, w->x(), true);
}
double top(const QWidget* w) {
  return recall(w, T, w->y(), false);
}

double screenWidth() {
  const QScreen* s = QGuiApplication::primaryScreen();
  // Without a primary screen, a 1024 x 768 screen is assumed.
  return fromPxX(s ? s->geometry().width() : 1024);
}
double screenHeight() {
  const QScreen* s = QGuiApplication::primaryScreen();
  return fromPxY(s ? s->geometry().height() : 768);
}

}  // namespace zev::twips
