#pragma once
// cLogo: paints a picture box with a vertical colour gradient (the start colour at
// the bottom, towards the end colour at the top), one 16 x 16 icon near its bottom
// and a caption that reads upwards. Only Draw and a changed colour redraw.
#include <QByteArray>
#include <QFont>
#include <QString>
#include <cstdint>

namespace zev {

class ImageList;
class PictureBox;

class CLogo {
 public:
  CLogo();

  void setHImageList(const ImageList* hIml) { imageList_ = hIml; }
  void setIconIndex(int32_t lIndex) { iconIndex_ = lIndex; }
  void setCaption(const QString& sCaption) { caption_ = sCaption; }
  QString Caption() const { return caption_; }
  void setDrawingObject(PictureBox* picThis) { picture_ = picThis; }
  // Colours as set (RGB or system colour values); a changed one is translated into
  // its components at once and, with a picture box set, redraws.
  uint32_t StartColor() const { return startColor_; }
  void setStartColor(uint32_t oColor);
  uint32_t EndColor() const { return endColor_; }
  void setEndColor(uint32_t oColor);

  // Paints the picture box: bands of at least one pixel (H \ 255) from the bottom
  // up, the icon when there is one (index 1 or more), the caption, then a refresh.
  // Any failure ends it silently, leaving what was drawn.
  void Draw();

  // The description of a font that the caption is drawn with.
  struct LogFont {
    int32_t lfHeight = 0;
    int32_t lfWidth = 0;
    int32_t lfEscapement = 0;  // tenths of a degree, counter-clockwise
    int32_t lfOrientation = 0;
    int32_t lfWeight = 0;
    uint8_t lfItalic = 0;
    uint8_t lfUnderline = 0;
    uint8_t lfStrikeOut = 0;
    uint8_t lfCharSet = 0;
    QByteArray lfFaceName;  // at most 31 characters
  };
  // The font in a device with logPixelsY dots per inch; RuntimeError 9 when its name
  // does not fit the face-name field.
  static LogFont FontToLogFont(const QFont& font, int logPixelsY);

 private:
  struct Components {
    int16_t red = 0, green = 0, blue = 0;
  };
  static Components translated(uint32_t colour);
  void draw();

  PictureBox* picture_ = nullptr;
  QString caption_;
  Components start_;
  uint32_t startColor_ = 0;
  Components end_;
  uint32_t endColor_ = 0;
  const ImageList* imageList_ = nullptr;
  int32_t iconIndex_ = 0;
};

}  // namespace zev
