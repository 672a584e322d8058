/*
 * Keeps the box's drawing in a QImage that lives apart from painting, and paintEvent only copies
 * it to the screen.
 */
#include "controls/picture_box.h"

#include <QPainter>

namespace zev {

PictureBox::PictureBox(QWidget* parent) : QWidget(parent) {}

QImage& PictureBox::image() {
  // The expansion keeps a negative widget size from becoming the image size.
  const QSize want = size().expandedTo(QSize(0, 0));
  if (image_.size() != want) {
    QImage next(want, QImage::Format_RGB32);
    next.fill(backColor);
    // Old content is copied at 0,0, so a shrink crops it and a growth shows backColor.
    if (!image_.isNull()) {
      QPainter p(&next);
      p.drawImage(0, 0, image_);
    }
    image_ = next;
  }
  return image_;
}

void PictureBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawImage(0, 0, image());
}

}  // namespace zev
