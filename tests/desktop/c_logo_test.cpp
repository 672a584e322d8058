// The gradient side bar painter: bands, colours translated when set, redraws only on
// a change, the icon and the upward caption.
#include "desktop/c_logo.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>

#include "controls/image_list.h"
#include "controls/ole_color.h"
#include "controls/picture_box.h"
#include "controls/twips.h"
#include "platform/rt_error.h"

namespace zev {
namespace {

// A picture box H pixels high and 17 wide.
struct Box {
  explicit Box(int h) { twips::setGeometry(&pb, 0, 0, 17 * twips::perPixelX(), h * twips::perPixelY()); }
  PictureBox pb;
  int red(int y) { return pb.image().pixelColor(0, y).red(); }
};

TEST(CLogo, BandsAreOnePixelBelow510AndTwoFrom510To764) {
  struct Case {
    int h, row, red;
  };
  // Black at the bottom towards white at the top: a band has the colour of the bottom
  // edge of the band below it, the lowest two the start colour.
  const Case cases[] = {
      {509, 508, 0}, {509, 507, 0}, {509, 506, 1}, {509, 505, 1}, {509, 504, 2}, {509, 0, 254},
      {510, 509, 0}, {510, 506, 0}, {510, 505, 1}, {510, 504, 1}, {510, 503, 2}, {510, 502, 2},
      {510, 501, 3}, {510, 0, 253}, {764, 759, 1}, {764, 756, 1}, {764, 755, 2}, {764, 0, 254},
  };
  for (int h : {509, 510, 764}) {
    Box box(h);
    CLogo logo;
    logo.setDrawingObject(&box.pb);
    logo.setEndColor(0xFFFFFF);
    for (const Case& c : cases) {
      if (c.h != h) continue;
      EXPECT_EQ(box.red(c.row), c.red) << h << " row " << c.row;
    }
    if (h >= 510) {
      for (int y = 0; y + 1 < h; y += 2) ASSERT_EQ(box.red(y), box.red(y + 1)) << h << " row " << y;
    }
  }
}

TEST(CLogo, OnlyAChangedColourRedraws) {
  Box box(40);
  CLogo logo;
  logo.setDrawingObject(&box.pb);
  box.pb.image().fill(Qt::green);
  logo.setStartColor(0);  // the colour it has
  logo.setEndColor(color::kButtonFace);
  EXPECT_EQ(box.pb.image().pixelColor(0, 39), QColor(Qt::green));
  logo.setStartColor(color::rgb(255, 0, 0));
  EXPECT_EQ(box.pb.image().pixelColor(0, 39), QColor(Qt::red));
  // Without a picture box a new colour is only stored, with its components.
  CLogo later;
  later.setStartColor(color::rgb(0, 0, 255));
  EXPECT_EQ(later.StartColor(), color::rgb(0, 0, 255));
  later.setDrawingObject(&box.pb);
  box.pb.image().fill(Qt::green);
  later.Draw();
  EXPECT_EQ(box.pb.image().pixelColor(0, 39), QColor(Qt::blue));
}

TEST(CLogo, ASystemColourIsTranslatedWhenSet) {
  const QPalette saved = QApplication::palette();
  QPalette pal = saved;
  pal.setColor(QPalette::Button, QColor(10, 20, 30));
  QApplication::setPalette(pal);
  Box box(40);
  CLogo logo;  // its end colour is the face of buttons, translated now
  logo.setStartColor(color::kButtonFace);
  pal.setColor(QPalette::Button, QColor(200, 100, 50));
  QApplication::setPalette(pal);
  logo.setDrawingObject(&box.pb);
  logo.Draw();
  QApplication::setPalette(saved);
  EXPECT_EQ(logo.EndColor(), color::kButtonFace) << "kept as set";
  EXPECT_EQ(box.pb.image().pixelColor(0, 0), QColor(10, 20, 30));
  EXPECT_EQ(box.pb.image().pixelColor(0, 39), QColor(10, 20, 30));
  // A value that names no colour translates to black.
  logo.setStartColor(color::kSystem | 99u);
  EXPECT_EQ(box.pb.image().pixelColor(0, 39), QColor(Qt::black));
}

TEST(CLogo, IconFromIndexOneAndTheCaptionAboveIt) {
  ImageList icons(QSize(16, 16));
  QPixmap red(16, 16);
  red.fill(Qt::red);
  icons.add(red);
  icons.add(red);
  const int H = 100;
  // Rows holding white caption pixels, and whether the icon's red is there.
  auto paint = [&](int index, const QString& caption, int* lowestText, bool* icon) {
    Box box(H);
    box.pb.foreColor = Qt::white;
    CLogo logo;
    logo.setDrawingObject(&box.pb);
    logo.setEndColor(0);
    logo.setCaption(caption);
    logo.setHImageList(&icons);
    logo.setIconIndex(index);
    logo.Draw();
    const QImage& img = box.pb.image();
    *lowestText = -1;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < 17; ++x)
        if (img.pixelColor(x, y).lightness() > 128 && img.pixelColor(x, y).saturation() < 50) *lowestText = y;
    *icon = img.pixelColor(8, H - 10) == QColor(Qt::red);
  };
  int lowest = 0;
  bool icon = false;
  paint(1, QStringLiteral("ZEV"), &lowest, &icon);
  EXPECT_TRUE(icon);
  EXPECT_GE(lowest, H - 40);
  EXPECT_LE(lowest, H - 20) << "above the icon";
  for (int index : {0, -1}) {
    paint(index, QStringLiteral("ZEV"), &lowest, &icon);
    EXPECT_FALSE(icon) << index;
    EXPECT_GT(lowest, H - 18) << "2 pixels above the bottom";
    EXPECT_LE(lowest, H - 2);
  }
  paint(1, QString(), &lowest, &icon);
  EXPECT_TRUE(icon) << "an empty caption: gradient and icon all the same";
  EXPECT_EQ(lowest, -1);
}

TEST(CLogo, FontToLogFontAndAFaceNameTooLong) {
  QFont f(QStringLiteral("Arial"));
  f.setPointSizeF(9.75);
  f.setBold(true);
  const CLogo::LogFont lf = CLogo::FontToLogFont(f, 96);
  EXPECT_EQ(lf.lfFaceName, QByteArray("Arial"));
  EXPECT_EQ(lf.lfHeight, -13);
  EXPECT_EQ(lf.lfWeight, 700);
  EXPECT_EQ(lf.lfItalic, 0);
  EXPECT_EQ(lf.lfEscapement, 0);
  f.setItalic(true);
  f.setBold(false);
  f.setUnderline(true);
  const CLogo::LogFont other = CLogo::FontToLogFont(f, 120);
  EXPECT_EQ(other.lfHeight, -17);
  EXPECT_EQ(other.lfWeight, 400);
  EXPECT_EQ(other.lfItalic, 255);
  EXPECT_EQ(other.lfUnderline, 255);
  EXPECT_EQ(other.lfStrikeOut, 0);

  // A name longer than the field: Draw ends silently after the gradient.
  QFont longName(QString(32, QLatin1Char('A')));
  EXPECT_THROW(CLogo::FontToLogFont(longName, 96), RuntimeError);
  Box box(40);
  box.pb.setFont(longName);
  box.pb.foreColor = Qt::white;
  CLogo logo;
  logo.setCaption(QStringLiteral("ZEV"));
  logo.setDrawingObject(&box.pb);
  logo.setStartColor(color::rgb(0, 0, 255));
  EXPECT_EQ(box.pb.image().pixelColor(0, 39), QColor(Qt::blue));
  // Without a picture box: nothing, and nothing reported.
  CLogo none;
  none.Draw();
}

}  // namespace
}  // namespace zev
