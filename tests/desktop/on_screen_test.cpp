// The desktop windows on a real X server (the test program's "_x11" run): what the drop
// window's picture leaves on the screen, and what a drag's source in another process is
// told when it drops on the drop window or the bin page.
#include <QCursor>
#include <QMimeData>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTableView>
#include <QTest>
#include <QUrl>
#include <QWindow>

#include "controls/image_control.h"
#include "desktop/desktop_fixture.h"
#include "support/x_server.h"

namespace zev {
namespace {

using test::DesktopTest;

class OnXServer : public DesktopTest {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
      const QString why = test::xServerMissing();
      GTEST_SKIP() << "needs an X server (run as the _x11 test entry)"
                   << (why.isEmpty() ? std::string() : ": " + why.toStdString());
    }
    ctx.frmMain();
  }

  static void showAndSettle(QWidget& w) {
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QTest::qWait(200);
  }

  // What the X server shows of a widget, as a screenshot would.
  static QImage onScreen(const QWidget* w) {
    const QRect r(w->mapToGlobal(QPoint(0, 0)), w->size());
    return w->screen()
        ->grabWindow(0, r.x(), r.y(), r.width(), r.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
  }

  // Drags the URLs from a second process onto `target` at `at` (its own coordinates),
  // the pointer moved and pressed through the X server as a user would; returns what
  // the source was told when the drag ended, once `arrived` says the drop was handled.
  QString dragFromAnotherProcess(QWidget* target, QPoint at, const QStringList& urls,
                                 const std::function<bool()>& arrived) {
    QProcess source;
    source.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    source.start(QStringLiteral(ZEV_DRAG_SOURCE),
                 QStringList{QStringLiteral("10"), QStringLiteral("10")} + urls);
    if (!QTest::qWaitFor([&] { return source.canReadLine(); }, 10000))
      return QStringLiteral("(source not ready)");
    if (source.readLine().trimmed() != "ready") return QStringLiteral("(source failed)");
    const QPoint to = target->mapToGlobal(at);
    QProcess pointer;
    // Into the source, press, then across in steps: each position waits for the target's answer.
    pointer.start(QStringLiteral("xdotool"),
                  QStringLiteral("mousemove 40 40 mousedown 1 sleep 0.3 mousemove 80 80 sleep 0.2 "
                                 "mousemove %1 %2 sleep 0.3 mousemove %3 %2 sleep 0.3 mouseup 1")
                      .arg(to.x() - 3)
                      .arg(to.y())
                      .arg(to.x())
                      .split(QLatin1Char(' ')));
    // This process is the target: it keeps answering the drag while it waits.
    QString told = QStringLiteral("(no answer)");
    if (QTest::qWaitFor([&] { return source.canReadLine(); }, 20000)) {
      told = QString::fromUtf8(source.readLine()).trimmed();
      (void)QTest::qWaitFor(arrived, 10000);
    }
    (void)QTest::qWaitFor([&] { return pointer.state() == QProcess::NotRunning; }, 10000);
    source.closeWriteChannel();
    if (!QTest::qWaitFor([&] { return source.state() == QProcess::NotRunning; }, 10000)) source.kill();
    pointer.kill();
    source.waitForFinished();
    pointer.waitForFinished();
    return told;
  }
};

TEST_F(OnXServer, TheFullBinReachesTheScreenWhole) {
  QCursor::setPos(0, 0);  // no tooltip over the picture
  FrmShredder& w = drop();
  ctx.showDesktopWindow();
  showAndSettle(w);
  const QImage empty = w.imgEmpty->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
  const QImage full = w.imgFull->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(full.size(), w.imgShredder->size()) << "the picture is shown as it is";

  // Empty to full, as a drop, a hand-over or a start with paths does it.
  bin().AddPathToBin(makeFile(QStringLiteral("a"), 10));
  bin().TotalBytes();
  QTest::qWait(400);

  const QImage screen = onScreen(&w);
  const QRegion shown = w.mask();
  const QRgb key = qRgb(7, 7, 7);
  auto opaque = [&](const QImage& img, int x, int y) {
    const QRgb c = img.pixel(x, y);
    return qAlpha(c) == 255 && qRgb(qRed(c), qGreen(c), qBlue(c)) != key;
  };
  int newlyShown = 0, wrong = 0, unpainted = 0;
  QString firstWrong;
  for (int y = 0; y < full.height(); ++y) {
    for (int x = 0; x < full.width(); ++x) {
      const QPoint at = w.imgShredder->pos() + QPoint(x, y);
      const QRgb got = screen.pixel(at) & 0xffffff, want = full.pixel(x, y) & 0xffffff;
      // A pixel the window shows but never drew is black.
      unpainted += shown.contains(at) && got == 0 && want != 0;
      if (!opaque(full, x, y)) continue;
      newlyShown += !opaque(empty, x, y);
      if (got != want && wrong++ == 0)
        firstWrong = QStringLiteral("%1,%2: %3 for %4")
                         .arg(at.x())
                         .arg(at.y())
                         .arg(QColor(got).name(), QColor(want).name());
    }
  }
  EXPECT_GT(newlyShown, 0) << "the full picture must stand where the empty one is see-through";
  EXPECT_EQ(wrong, 0) << "opaque pixels of the picture not on the screen; first " << firstWrong.toStdString();
  EXPECT_EQ(unpainted, 0) << "black pixels the window shows but never drew";
}

enum class Target { DropWindow, BinPage };
struct DragCase {
  Target target;
  bool webLink;
};
void PrintTo(const DragCase& c, std::ostream* os) {
  *os << (c.target == Target::DropWindow ? "drop window" : "bin page")
      << (c.webLink ? ", web link" : ", files");
}

class OnXServerDrag : public OnXServer, public ::testing::WithParamInterface<DragCase> {};

TEST_P(OnXServerDrag, TheSourceProposingMoveIsToldCopy) {
  if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
    GTEST_SKIP() << "needs xdotool to move the pointer";
  const DragCase c = GetParam();
  const QString a = makeFile(QStringLiteral("a"), 10), b = makeFile(QStringLiteral("b"), 20);
  const QStringList urls =
      c.webLink ? QStringList{QStringLiteral("http://example.org/page")}
                : QStringList{QUrl::fromLocalFile(a).toString(), QUrl::fromLocalFile(b).toString()};
  QWidget* target = nullptr;
  if (c.target == Target::DropWindow) {
    ctx.showDesktopWindow();
    showAndSettle(drop());
    target = drop().imgShredder;
  } else {
    ctx.frmMain().cmdNext1_Click();
    showAndSettle(ctx.frmMain());
    target = bin().fgFiles->view()->viewport();
  }

  auto arrived = [&] { return !binPaths().isEmpty() || !app.dialogs.shown().empty(); };
  EXPECT_EQ(dragFromAnotherProcess(target, target->rect().center(), urls, arrived), QStringLiteral("copy"))
      << "a source told Move deletes what it dropped";
  // The drop did arrive: the files were added, the web link refused with its message.
  EXPECT_EQ(binPaths(), c.webLink ? QStringList{} : (QStringList{a, b}));
  EXPECT_EQ(app.dialogs.shown().size(), c.webLink ? 1u : 0u)
      << (app.dialogs.shown().empty() ? std::string() : app.dialogs.last().text.toStdString());
  EXPECT_TRUE(QFile::exists(a) && QFile::exists(b));
}

INSTANTIATE_TEST_SUITE_P(Targets, OnXServerDrag,
                         ::testing::Values(DragCase{Target::DropWindow, false},
                                           DragCase{Target::DropWindow, true},
                                           DragCase{Target::BinPage, false}, DragCase{Target::BinPage, true}),
                         [](const auto& info) {
                           return std::string(info.param.target == Target::DropWindow ? "DropWindow"
                                                                                      : "BinPage") +
                                  (info.param.webLink ? "WebLink" : "Files");
                         });

}  // namespace
}  // namespace zev
