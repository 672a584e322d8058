// Small icons for paths: always 16 x 16, per type, and blank when none can be had.
#include "controls/shell_icons.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>

#include "support/files.h"

namespace zev::test {
namespace {

// Converting to ARGB32 makes qAlpha read real alpha; the pixmap is blank only when every pixel is
// fully transparent.
bool blankImage(const QPixmap& p) {
  const QImage img = p.toImage().convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (qAlpha(img.pixel(x, y)) != 0) return false;
  return true;
}

// Neither the PNG path nor /no/such/file exists, yet both still give a non-null 16 x 16 pixmap.
TEST(ShellIcons, SixteenSquarePerTypeAndForMissingPaths) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QString txt = tmp.path() + QStringLiteral("/notes.TXT");
  ASSERT_TRUE(writeFile(txt, "x"));
  const QPixmap text = ShellIcons::smallIcon(txt);
  const QPixmap png = ShellIcons::smallIcon(QStringLiteral("/no/such/picture.png"));
  const QPixmap folder = ShellIcons::smallIcon(tmp.path());
  const QPixmap none = ShellIcons::smallIcon(QStringLiteral("/no/such/file"));
  for (const QPixmap* p : {&text, &png, &folder, &none}) {
    EXPECT_EQ(p->size(), QSize(16, 16));
    EXPECT_FALSE(p->isNull());
  }
  // Without a theme every icon may be transparent, so the comparisons of types below would prove
  // nothing.
  if (blankImage(text)) GTEST_SKIP() << "no icon theme installed; icons are blank";
  EXPECT_NE(text.toImage(), png.toImage());
  EXPECT_NE(text.toImage(), folder.toImage());
  // One picture per lower-case suffix.
  EXPECT_EQ(ShellIcons::smallIcon(QStringLiteral("/else/where/other.txt")).cacheKey(), text.cacheKey());
}

}  // namespace
}  // namespace zev::test
