/*
 * Stores pictures at the one size given at construction, resizing any that differ when they are
 * added. Lookups with an index outside the list give a null pixmap, and draw then paints nothing.
 */
#include "controls/image_list.h"

#include <QPainter>

namespace zev {

int ImageList::add(const QPixmap& picture) {
  // Null pictures and pictures already at size_ are kept as given; any other is stretched, so
  // 32x16 into a 16x16 list gets squeezed.
  images_.push_back(picture.isNull() || picture.size() == size_
                        ? picture
                        : picture.scaled(size_, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
  return count() - 1;
}

QPixmap ImageList::image(int index) const {
  return index >= 0 && index < count() ? images_[size_t(index)] : QPixmap();
}

void ImageList::draw(int index, QPainter& painter, int x, int y) const {
  const QPixmap pm = image(index);
  if (!pm.isNull()) painter.drawPixmap(x, y, pm);
}

}  // namespace zev
