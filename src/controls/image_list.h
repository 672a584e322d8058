#pragma once
// An image list: small pictures of one size, counted from 0, drawn with their
// transparent parts left as they are.
#include <QPixmap>
#include <QSize>
#include <vector>

class QPainter;

namespace zev {

class ImageList {
 public:
  explicit ImageList(QSize size) : size_(size) {}
  QSize imageSize() const { return size_; }
  // Appends a picture (scaled to the list's size); returns its index.
  int add(const QPixmap& picture);
  int count() const { return int(images_.size()); }
  // The picture at the index; a null pixmap outside the list.
  QPixmap image(int index) const;
  // Draws the picture with its top left at (x, y); nothing outside the list.
  void draw(int index, QPainter& painter, int x, int y) const;

 private:
  QSize size_;
  std::vector<QPixmap> images_;
};

}  // namespace zev
