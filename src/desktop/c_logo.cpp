/*
 * Paints a gradient logo into a PictureBox's image and then refreshes the box. Colours are turned
 * into RGB components when set, and a changed colour redraws only when a picture box is attached.
 * draw paints bands from the bottom up, then an optional image-list icon, then a caption turned a
 * quarter turn. The caption font goes from the box's QFont to a LogFont through FontToLogFont and
 * back to a QFont through fontOf. draw raises runtime errors, which Draw swallows.
 */
#include "desktop/c_logo.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include "controls/image_list.h"
#include "controls/ole_color.h"
#include "controls/picture_box.h"
#include "controls/twips.h"
#include "platform/numbers.h"
#include "platform/rt_error.h"

namespace zev {

namespace {
const QString kSource = QStringLiteral("cLogo");
constexpr int kFaceNameChars = 31;

int logicalDpiY() {
  const QScreen* s = QGuiApplication::primaryScreen();
  return s ? int(num::roundHalfEven(s->logicalDotsPerInchY())) : 96;
}

// MulDiv: a * b / c rounded to the nearest whole number.
int32_t mulDiv(int32_t a, int32_t b, int32_t c) {
  // Multiplied in 64 bits so that large products cannot overflow, then rounded half to even.
  // Example: 12 pt at 96 dpi gives 12*96/72 = 16.
  return int32_t(num::roundHalfEven(double(int64_t(a) * b) / c));
}

QFont fontOf(const CLogo::LogFont& lf) {
  QFont f(QString::fromLatin1(lf.lfFaceName));
  // A negative height counts by its absolute value, and the pixel size is at least 1.
  f.setPixelSize(std::max(1, std::abs(lf.lfHeight)));
  f.setWeight(lf.lfWeight >= 700 ? QFont::Bold : QFont::Normal);
  f.setItalic(lf.lfItalic != 0);
  f.setUnderline(lf.lfUnderline != 0);
  f.setStrikeOut(lf.lfStrikeOut != 0);
  return f;
}
}  // namespace

CLogo::CLogo() {
  // startColor_ is already 0, so this call returns at once and start_ keeps its zero components,
  // which is black.
  setStartColor(0);
  setEndColor(color::kButtonFace);
}

CLogo::Components CLogo::translated(uint32_t colour) {
  uint32_t rgb = 0;  // a failed translation leaves black
  color::translate(colour, &rgb);
  return {int16_t(color::red(rgb)), int16_t(color::green(rgb)), int16_t(color::blue(rgb))};
}

void CLogo::setStartColor(uint32_t oColor) {
  // An unchanged value returns early, so setting it again never redraws.
  if (oColor == startColor_) return;
  startColor_ = oColor;
  start_ = translated(oColor);
  if (picture_) Draw();
}

void CLogo::setEndColor(uint32_t oColor) {
  if (oColor == endColor_) return;
  endColor_ = oColor;
  end_ = translated(oColor);
  if (picture_) Draw();
}

CLogo::LogFont CLogo::FontToLogFont(const QFont& font, int logPixelsY) {
  LogFont lf;
  const QByteArray name = font.family().toLatin1();
  // The family is converted to Latin-1, and a name longer than 31 bytes raises error 9.
  if (name.size() > kFaceNameChars) raiseError(err::SubscriptOutOfRange, kSource);
  lf.lfFaceName = name;
  const auto size = int32_t(num::roundHalfEven(font.pointSizeF()));
  // Negative, as a character height. Example: 9 pt at 120 dpi gives 9*120/72 = 15, stored as -15.
  lf.lfHeight = -mulDiv(size, logPixelsY, 72);
  lf.lfItalic = font.italic() ? 255 : 0;
  lf.lfWeight = font.bold() ? 700 : 400;
  lf.lfUnderline = font.underline() ? 255 : 0;
  lf.lfStrikeOut = font.strikeOut() ? 255 : 0;
  return lf;
}

void CLogo::Draw() {
  try {
    draw();
  } catch (const RuntimeError&) {
    // What was drawn stays; nothing is reported.
  }
}

void CLogo::draw() {
  if (!picture_) raiseError(err::ObjectUnloaded, kSource);
  // Example: a box 3000 twips tall at 15 twips a pixel is 200 pixels.
  const int H = twips::toPxYInt(twips::height(picture_));
  const int W = twips::toPxXInt(twips::width(picture_));
  // A size below one pixel raises Overflow, which Draw swallows, so nothing is painted.
  if (H < 1 || W < 1) raiseError(err::Overflow, kSource);
  QImage& dc = picture_->image();
  QPainter p(&dc);

  // Band height is H divided by 255 with truncation, at least 1. Examples: H 200 gives 1, and H
  // 600 gives 2.
  const int B = std::max(1, H / 255);
  Components current = start_;
  const double dRed = end_.red - start_.red, dGreen = end_.green - start_.green,
               dBlue = end_.blue - start_.blue;
  int bottom = H;
  for (int y = H; y >= 0; y -= B) {
    const int top = bottom - B;
    p.fillRect(QRect(0, top, W, B), QColor(current.red, current.green, current.blue));
    bottom = top;
    // Linear blend, (H - y)/H of the way from start to end. The colour is computed after painting,
    // so it is used by the next band up and the bottom band is exactly the start colour. Example:
    // H 200, y 100, red 0 to 200 gives 100.
    auto component = [&](double delta, int16_t from) { return num::toInt16((H - y) * delta / H + from); };
    current = {component(dRed, start_.red), component(dGreen, start_.green), component(dBlue, start_.blue)};
  }

  int captionY = H - 2;
  if (imageList_ && iconIndex_ >= 1) {
    // The icon is centred across the width, with its top 18 pixels above the bottom. The caption
    // then starts 20 pixels up to clear it.
    imageList_->draw(iconIndex_, p, (W - 16) / 2, H - 18);
    captionY = H - 20;
  }

  LogFont lf = FontToLogFont(picture_->font(), logicalDpiY());
  // 900 tenths is 90 degrees. Qt's y axis points down, so rotating by -90 turns the text
  // counter-clockwise and it reads upwards.
  lf.lfEscapement = 900;
  const QFont font = fontOf(lf);
  p.setFont(font);
  p.setPen(picture_->foreColor);
  p.setBackgroundMode(picture_->fontTransparent ? Qt::TransparentMode : Qt::OpaqueMode);
  p.setBackground(picture_->backColor);
  // The reference point is the top left of the text's cell, which turns with it.
  p.translate(0, captionY);
  p.rotate(-lf.lfEscapement / 10.0);
  p.drawText(QPoint(0, QFontMetrics(font).ascent()), caption_);
  // The painter is ended so the image is finished before the box refreshes.
  p.end();

  picture_->Refresh();
}

}  // namespace zev
