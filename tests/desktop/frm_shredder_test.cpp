// The desktop drop window: its place and controls, drops, drag, double-click, the
// right button's popup, and the see-through colour key.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include "desktop/desktop_fixture.h"
#include "platform/layered_window.h"
#include "platform/progress_bar.h"
#include "platform/twips.h"

namespace zev {
namespace {

using test::DesktopTest;

TEST_F(DesktopTest, Pictures) {
  EXPECT_EQ(drop().imgEmpty->pixmap().size(), QSize(48, 48));
  EXPECT_EQ(drop().imgFull->pixmap().size(), QSize(48, 48));
}

}  // namespace
}  // namespace zev
namespace zev {
namespace {
TEST_F(DesktopTest, MaskProbe) {
  drop().show();
  LayeredWindow* lw = LayeredWindow::of(&drop());
  ASSERT_TRUE(lw);
  lw->updateMask();
  const QImage img = lw->keyedImage();
  int keyIn = 0, otherOut = 0, keys = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const bool key = QColor(img.pixel(x, y)) == QColor(7, 7, 7);
      keys += key;
      const bool in = drop().mask().contains(QPoint(x, y));
      if (key && in) ++keyIn;
      if (!key && !in) ++otherOut;
    }
  std::cout << "mask " << drop().mask().rectCount() << " " << drop().mask().boundingRect().width() << "\n";
  std::cout << "size " << img.width() << "x" << img.height() << " keys " << keys << " keyIn " << keyIn << " otherOut " << otherOut << "\n";
}
}  // namespace
}  // namespace zev
