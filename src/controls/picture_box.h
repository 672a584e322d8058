#pragma once
// A picture box whose drawing is kept in a memory bitmap as large as the box: what
// is drawn on it stays, also while the box is never on screen, and can be copied
// from. Drawing goes straight into image(); Refresh() shows it.
#include <QImage>
#include <QWidget>

namespace zev {

class PictureBox : public QWidget {
  Q_OBJECT
 public:
  explicit PictureBox(QWidget* parent = nullptr);

  // The bitmap, resized to the box first when the box's size changed (what was drawn
  // stays at the top left; new parts get the back colour).
  QImage& image();
  QColor backColor = Qt::white;
  // Text colour and background mode for text drawn on the box.
  QColor foreColor = Qt::black;
  bool fontTransparent = true;

  void Refresh() { update(); }

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QImage image_;
};

}  // namespace zev
