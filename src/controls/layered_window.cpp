#include "controls/layered_window.h"

#include <QBitmap>
#include <QEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include "controls/ole_color.h"

namespace zev {

LayeredWindow::LayeredWindow(QWidget* window) : QObject(window), window_(window) {
  setObjectName(QStringLiteral("zevLayeredWindow"));
  window_->installEventFilter(this);
}

LayeredWindow* LayeredWindow::of(const QWidget* window) {
  return window ? window->findChild<LayeredWindow*>(QStringLiteral("zevLayeredWindow"),
                                                    Qt::FindDirectChildrenOnly)
                : nullptr;
}

LayeredWindow& LayeredWindow::set(QWidget* window, uint32_t colorKey, uint8_t alpha, uint8_t flags) {
  LayeredWindow* lw = of(window);
  if (!lw) lw = new LayeredWindow(window);
  lw->key_ = color::toQColor(colorKey);
  lw->flags_ = flags;
  window->setWindowOpacity((flags & kAlpha) ? alpha / 255.0 : 1.0);
  if (flags & kColorKey) {
    // The background is the key colour: see-through, so it is not painted at all.
    window->setAttribute(Qt::WA_TranslucentBackground);
    window->setAutoFillBackground(false);
    lw->updateMask();
  } else {
    window->clearMask();
  }
  return *lw;
}

QImage LayeredWindow::keyedImage() const {
  QImage img(window_->size().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
  img.fill(key_);
  // Control by control, each with only the background it paints itself, as on the
  // screen (the window itself would draw only inside its present mask).
  QPainter p(&img);
  for (QWidget* child : window_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child->isWindow() || child->isHidden()) continue;
    child->render(&p, child->pos(), QRegion(), QWidget::DrawChildren);
  }
  return img;
}

void LayeredWindow::updateMask() {
  pending_ = false;
  if (!(flags_ & kColorKey)) return;
  const QImage img = keyedImage();
  // The bits of the key's pixels are 1 in this mask image, and the region from it
  // covers the other pixels.
  const QRegion shown(QBitmap::fromImage(img.createMaskFromColor(key_.rgb(), Qt::MaskInColor)));
  // An unchanged mask is not set again: setting it repaints, which would build it anew.
  const QRegion before = window_->mask();
  if (shown == before) return;
  window_->setMask(shown);
  // The mask follows the paint, and that paint was held inside the mask before it:
  // what the mask now shows besides (the full bin's papers above the rim) was never
  // drawn and would stay black on the screen. No mask before means all was drawn.
  const QRegion added = before.isEmpty() ? QRegion() : shown.subtracted(before);
  if (!added.isEmpty()) window_->update(added);
}

void LayeredWindow::scheduleMask() {
  if (pending_) return;
  pending_ = true;
  QTimer::singleShot(0, this, &LayeredWindow::updateMask);
}

bool LayeredWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && (flags_ & kColorKey)) {
    switch (event->type()) {
      case QEvent::Show:
      case QEvent::Resize:
      case QEvent::UpdateRequest:  // the window or one of its controls is repainted
        scheduleMask();
        break;
      default:
        break;
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace zev
