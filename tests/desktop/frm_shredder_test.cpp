// The desktop drop window: its place and controls, drops, drag, double-click, the
// right button's popup, and the see-through colour key.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTableView>
#include <QUrl>

#include "controls/layered_window.h"
#include "controls/progress_bar.h"
#include "controls/twips.h"
#include "desktop/desktop_fixture.h"
#include "platform/rt_error.h"

namespace zev {
namespace {

using test::DesktopTest;

class DropWindow : public DesktopTest {
 protected:
  DropWindow() {
    ctx.frmMain();
    realTotals = drop().TotalBytes;
    drop().TotalBytes = [this] {
      ++totals;
      realTotals();
    };
  }
  std::function<void()> realTotals;
  int totals = 0;

  // A drag that enters `target`, moves over it and drops there, offering `offered`
  // and proposing `proposed` at each step; what the target answered at each step
  // (the action it accepted, or IgnoreAction). Takes the data.
  static std::vector<Qt::DropAction> dragOnto(QWidget* target, QMimeData* mime, Qt::DropActions offered,
                                              Qt::DropAction proposed) {
    const QPoint pos(10, 10);
    std::vector<Qt::DropAction> told;
    auto answer = [&](QDropEvent& e) {
      e.setDropAction(proposed);
      QApplication::sendEvent(target, &e);
      told.push_back(e.isAccepted() ? e.dropAction() : Qt::IgnoreAction);
    };
    QDragEnterEvent enter(pos, offered, mime, Qt::LeftButton, Qt::NoModifier);
    answer(enter);
    QDragMoveEvent move(pos, offered, mime, Qt::LeftButton, Qt::NoModifier);
    answer(move);
    QDropEvent dropped(QPointF(pos), offered, mime, Qt::LeftButton, Qt::NoModifier);
    answer(dropped);
    delete mime;
    return told;
  }
  // A drop on the bin from a source offering Copy and Move; what the source was told last.
  Qt::DropAction dropOnBin(QMimeData* mime, Qt::DropAction proposed = Qt::CopyAction) {
    return dragOnto(drop().imgShredder, mime, Qt::CopyAction | Qt::MoveAction, proposed).back();
  }
  static QMimeData* files(const QStringList& paths) {
    auto* mime = new QMimeData;
    QList<QUrl> urls;
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    mime->setUrls(urls);
    return mime;
  }
};

TEST_F(DropWindow, PlaceSizeAndControls) {
  ASSERT_EQ(twips::screenWidth(), 19200) << "the desktop tests run on tests/desktop/screen.json";
  ASSERT_EQ(twips::screenHeight(), 14400);
  FrmShredder& w = drop();
  EXPECT_EQ(twips::left(&w), 18200);
  EXPECT_EQ(twips::top(&w), 12900);
  EXPECT_EQ(twips::width(&w), 915);
  EXPECT_EQ(twips::height(&w), 1170);
  EXPECT_EQ(w.geometry(), QRect(1213, 860, 61, 78));
  EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(w.windowType(), Qt::Tool) << "no task-bar entry";
  EXPECT_FALSE(w.isVisible()) << "a load on first use does not show it";
  EXPECT_TRUE(ctx.frmICQStyleLoaded()) << "its load loads the popup menu";
  EXPECT_EQ(w.OLEDropMode(), 1);
  EXPECT_TRUE(w.imgShredder->acceptDrops());
  EXPECT_EQ(w.imgShredder->toolTip(), QStringLiteral("Drag files you wish to shred to this can."));
  EXPECT_EQ(w.imgFull->toolTip(), QStringLiteral("Right click, and select \"Begin Shredding\"."));
  EXPECT_EQ(w.Label1->text(), QStringLiteral("Radazivi"));
  EXPECT_EQ(w.Label2->text(), QStringLiteral("Radazivi"));
  EXPECT_EQ(w.Label2->palette().color(QPalette::WindowText), QColor(5, 5, 5));
  EXPECT_EQ(w.Label1->palette().color(QPalette::WindowText), QApplication::palette().color(QPalette::Button));
  EXPECT_EQ(w.Label2->geometry().topLeft() - w.Label1->geometry().topLeft(), QPoint(1, 1));
  EXPECT_EQ(twips::left(w.pbShredder), 120);
  EXPECT_EQ(twips::top(w.pbShredder), 1020);
  EXPECT_EQ(w.pbShredder->max(), 100);
  EXPECT_EQ(&ctx.pbShredder(), w.pbShredder) << "the runs drive the drop window's own bar";
  EXPECT_EQ(w.imgShredder->pixmap().cacheKey(), w.imgEmpty->pixmap().cacheKey());
  EXPECT_FALSE(w.close()) << "only an exit order closes it";
}

TEST_F(DropWindow, ARealDropAddsEveryPathInOrderWithOneTotal) {
  const QString a = makeFile(QStringLiteral("a"), 1000), b = makeFile(QStringLiteral("b"), 3000),
                c = makeFile(QStringLiteral("c"), 5);
  bin().AddPathToBin(b);
  bin().TotalBytes();
  EXPECT_EQ(dropOnBin(files({a, b, c}), Qt::MoveAction), Qt::CopyAction) << "the source never moves them";
  EXPECT_EQ(binPaths(), (QStringList{b, a, c})) << "the one already in the bin is skipped";
  EXPECT_EQ(totals, 1);
  EXPECT_EQ(bin().lblTotal_file->text(), QStringLiteral("4005"));
  EXPECT_TRUE(app.dialogs.shown().empty());
  EXPECT_FALSE(bin().window()->isVisible()) << "a drop does not show the main window";
}

// What a drag's source is told, on the drop window and on the bin page alike: Copy
// from the first entry on whatever it proposes (Link where it offers no Copy), since
// a source told Move deletes what it dropped; a source offering only Move is refused.
TEST_F(DropWindow, BothTargetsTellTheSourceCopyFromTheFirstEntry) {
  using A = Qt::DropAction;
  struct Case {
    Qt::DropActions offered;
    A proposed;
    A told;
  };
  const Case cases[] = {{Qt::CopyAction | Qt::MoveAction, Qt::MoveAction, Qt::CopyAction},
                        {Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::LinkAction, Qt::CopyAction},
                        {Qt::CopyAction, Qt::CopyAction, Qt::CopyAction},
                        {Qt::MoveAction | Qt::LinkAction, Qt::MoveAction, Qt::LinkAction},
                        {Qt::MoveAction, Qt::MoveAction, Qt::IgnoreAction}};
  int n = 0;
  for (QWidget* target : {static_cast<QWidget*>(drop().imgShredder), bin().fgFiles->view()->viewport()}) {
    for (const Case& c : cases) {
      const QString f = makeFile(QString::number(++n), 1);
      SCOPED_TRACE(target->objectName().toStdString() + " offering " + std::to_string(int(c.offered)));
      EXPECT_EQ(dragOnto(target, files({f}), c.offered, c.proposed),
                (std::vector<A>{c.told, c.told, c.told}));
      EXPECT_EQ(binPaths().contains(f), c.told != Qt::IgnoreAction);
    }
  }
  EXPECT_TRUE(app.dialogs.shown().empty());
}

TEST_F(DropWindow, ADropOfAnySizeAddsEveryPath) {
  // Past the end of a 16-bit counter: the same file again and again, then another.
  const QString a = makeFile(QStringLiteral("a"), 1), b = makeFile(QStringLiteral("b"), 2);
  QStringList paths;
  for (int i = 0; i < 32768; ++i) paths << a;
  paths << b;
  drop().imgShredder_OLEDragDrop(DropData(paths));
  EXPECT_EQ(binPaths(), (QStringList{a, b}));
  EXPECT_EQ(totals, 1);
  EXPECT_TRUE(app.dialogs.shown().empty());
}

TEST_F(DropWindow, ErrorsOfTheDrop) {
  const QString a = makeFile(QStringLiteral("a"), 1), b = makeFile(QStringLiteral("b"), 2),
                c = makeFile(QStringLiteral("c"), 3);
  // 461: no file list at all (a web link dropped); nothing added, no totals.
  auto* web = new QMimeData;
  web->setUrls({QUrl(QStringLiteral("http://example.org/x"))});
  dropOnBin(web);
  ASSERT_EQ(app.dialogs.shown().size(), 1u);
  EXPECT_EQ(
      app.dialogs.last().text,
      QStringLiteral("Can not add this file or folder.\r\n\r\n(the dropped data holds no file or folder)"));
  EXPECT_EQ(app.dialogs.last().icon, MsgIcon::Critical);
  EXPECT_EQ(totals, 0);

  // 75 from an add: reported with its path, the drop goes on.
  const std::function<void(const QString&)> realAdd = drop().AddPathToBin;
  int failWith = err::PathFileAccess;
  drop().AddPathToBin = [&](const QString& p) {
    if (p == b) raiseError(failWith, QStringLiteral("test"));
    realAdd(p);
  };
  app.dialogs.clear();
  drop().imgShredder_OLEDragDrop(DropData({a, b, c}));
  ASSERT_EQ(app.dialogs.shown().size(), 1u);
  EXPECT_EQ(app.dialogs.last().text, QStringLiteral("Can not ADD this file or folder.\r\n\r\n") + b);
  EXPECT_EQ(app.dialogs.last().icon, MsgIcon::Critical);
  EXPECT_EQ(binPaths(), (QStringList{a, c}));
  EXPECT_EQ(totals, 1);

  // Any other number: the three-line message, and the drop ends there.
  failWith = err::FileNotFound;
  app.dialogs.clear();
  const QString d = makeFile(QStringLiteral("d"), 4);
  drop().imgShredder_OLEDragDrop(DropData({b, d}));
  ASSERT_EQ(app.dialogs.shown().size(), 1u);
  EXPECT_EQ(app.dialogs.last().text, QStringLiteral("53\r\nFile not found\r\ntest"));
  EXPECT_EQ(app.dialogs.last().icon, MsgIcon::None);
  EXPECT_EQ(binPaths(), (QStringList{a, c}));
  EXPECT_EQ(totals, 1);
}

TEST_F(DropWindow, DragMovesByTheMouseDistanceAndOnlyWithTheLeftButton) {
  FrmShredder& w = drop();
  twips::setLeft(&w, 6000);
  twips::setTop(&w, 4500);
  for (int button : {2, 3, 4}) {
    w.imgShredder_MouseDown(button, 0, 300, 300);
    EXPECT_FALSE(ctx.windowDrag.gDragging) << button;
  }
  w.imgShredder_MouseMove(1, 0, 500, 700);
  EXPECT_EQ(twips::left(&w), 6000);
  // The mouse moves 150 twips right and 210 up; the window follows, and the grabbed
  // point of the bin is under the mouse again.
  w.imgShredder_MouseDown(1, 0, 300, 300);
  w.imgShredder_MouseMove(1, 0, 450, 90);
  EXPECT_EQ(twips::left(&w), 6150);
  EXPECT_EQ(twips::top(&w), 4290);
  w.imgShredder_MouseMove(1, 0, 300, 300);
  EXPECT_EQ(twips::left(&w), 6150);
  EXPECT_EQ(twips::top(&w), 4290);
  EXPECT_EQ(twips::width(&w), 915);
  w.imgShredder_MouseUp(1, 0, 300, 300);
  EXPECT_FALSE(ctx.windowDrag.gDragging);
  w.imgShredder_MouseMove(0, 0, 900, 900);
  EXPECT_EQ(twips::left(&w), 6150);
}

TEST_F(DropWindow, TheRightButtonsReleaseOpensThePopupAndEndsADrag) {
  int opened = 0;
  menu().chooser = [&](PopupMenu& m) {
    ++opened;
    EXPECT_TRUE(m.menu()->isVisible());
  };
  drop().imgShredder_MouseUp(1, 0, 10, 10);
  drop().imgShredder_MouseUp(4, 0, 10, 10);
  EXPECT_EQ(opened, 0);
  drop().imgShredder_MouseUp(2, 0, 10, 10);  // without a drag
  EXPECT_EQ(opened, 1);
  drop().imgShredder_MouseDown(1, 0, 10, 10);
  drop().imgShredder_MouseUp(2, 0, 10, 10);
  EXPECT_EQ(opened, 2);
  EXPECT_FALSE(ctx.windowDrag.gDragging);
}

TEST_F(DropWindow, DoubleClickRestoresTheMainWindow) {
  FrmMain& m = ctx.frmMain();
  ctx.unloadMain();  // to the desktop: minimised and hidden
  ASSERT_FALSE(m.isVisible());
  drop().imgShredder_DblClick();
  EXPECT_TRUE(m.isVisible());
  EXPECT_FALSE(m.isMinimized());
  EXPECT_TRUE(drop().isVisible()) << "the drop window stays";
  drop().imgShredder_DblClick();  // already shown and normal
  EXPECT_TRUE(m.isVisible());
  EXPECT_EQ(m.windowState() & (Qt::WindowMinimized | Qt::WindowMaximized), 0);
}

TEST_F(DropWindow, ColourKeyPixelsAreSeeThroughAndNothingElse) {
  FrmShredder& w = drop();
  // A bin picture with a square of the key colour inside it.
  QPixmap pm = w.imgEmpty->pixmap();
  {
    QPainter p(&pm);
    p.fillRect(20, 20, 6, 6, QColor(7, 7, 7));
  }
  w.imgShredder->setPixmap(pm);
  w.show();
  LayeredWindow* layered = LayeredWindow::of(&w);
  ASSERT_NE(layered, nullptr);
  EXPECT_EQ(layered->flags(), LayeredWindow::kColorKey) << "the colour key only, no alpha";
  EXPECT_EQ(w.windowOpacity(), 1.0);
  layered->updateMask();
  const QImage img = layered->keyedImage();
  const QRegion shown = w.mask();
  int keyPixels = 0, nearBlack = 0;
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) {
      const QColor c = img.pixelColor(x, y);
      const bool key = c == QColor(7, 7, 7);
      keyPixels += key;
      nearBlack += c == QColor(5, 5, 5);
      ASSERT_EQ(shown.contains(QPoint(x, y)), !key) << x << "," << y;
    }
  }
  EXPECT_GT(nearBlack, 0) << "the near-black word is drawn and stays";
  EXPECT_FALSE(shown.contains(QPoint(0, 0))) << "the background";
  const QPoint square = w.imgShredder->pos() + QPoint(22, 22);
  EXPECT_FALSE(shown.contains(square)) << "the key colour inside the picture";
  EXPECT_TRUE(shown.contains(w.imgShredder->pos() + QPoint(24, 40))) << "the bin itself";
  EXPECT_GT(keyPixels, 0);
}

}  // namespace
}  // namespace zev
