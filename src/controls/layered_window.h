#pragma once
// A layered top-level window. With the colour-key flag every pixel drawn in exactly
// the key colour is see-through: the window's mask leaves those pixels out, which
// works without a compositor, and the window's background is translucent so that a
// compositor blends the soft edges of what is drawn. With the alpha flag the whole
// window is shown at that opacity. The mask follows the window's drawing by itself;
// it is made from the window's controls (the window itself paints only its
// background, which the key colour makes see-through).
#include <QColor>
#include <QImage>
#include <QObject>
#include <QRegion>
#include <cstdint>

class QWidget;

namespace zev {

class LayeredWindow : public QObject {
  Q_OBJECT
 public:
  static constexpr uint8_t kColorKey = 1;
  static constexpr uint8_t kAlpha = 2;

  // Makes the window layered (the first call; best before the window is first shown)
  // and gives it these attributes. The key is an RGB colour value.
  static LayeredWindow& set(QWidget* window, uint32_t colorKey, uint8_t alpha, uint8_t flags);
  // The layered state of a window; nullptr when it is not layered.
  static LayeredWindow* of(const QWidget* window);

  QColor colorKey() const { return key_; }
  uint8_t flags() const { return flags_; }
  // The window drawn over its key colour, as the mask is made from it.
  QImage keyedImage() const;
  // Builds the mask from the window's drawing now.
  void updateMask();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit LayeredWindow(QWidget* window);
  void scheduleMask();
  QWidget* window_;
  QColor key_;
  uint8_t flags_ = 0;
  bool pending_ = false;
};

}  // namespace zev
