// The main window's title bar (drag, button looks, the three buttons), its unload and
// its timers.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/app_fixture.h"
#include "app/frm_about.h"
#include "app/frm_main.h"
#include "controls/twips.h"
#include "desktop/frm_shredder.h"

namespace zev {
namespace {

class TitleBar : public test::MainWindowTest {
 protected:
  // Each button's look: 'n' normal, 'h' hover, '?' anything else.
  std::string looks() const {
    // cacheKey compares pixmap identity and not pixel content: copies of one pixmap share the key,
    // while an equal picture made separately gives '?'.
    auto look = [](const ImageControl* img, const QPixmap& normal, const QPixmap& hover) {
      const qint64 k = img->pixmap().cacheKey();
      return k == normal.cacheKey() ? 'n' : k == hover.cacheKey() ? 'h' : '?';
    };
    return {look(m.imgMin, m.imgMinBlack, m.imgMinBlue), look(m.imgMax, m.imgMaxBlack, m.imgMaxBlue),
            look(m.imgExit, m.imgExitBlack, m.imgExitBlue)};
  }
  void place(double left, double top) {
    twips::setLeft(&m, left);
    twips::setTop(&m, top);
  }
};

TEST_F(TitleBar, DragMovesTheWindowByTheMouseDistance) {
  place(1500, 1200);
  // Button 1 with shift 0 is the left button alone; x and y are in twips.
  m.imgTitlebar_MouseDown(1, 0, 1000, 200);
  EXPECT_TRUE(ctx.windowDrag.gDragging);
  m.imgTitlebar_MouseMove(1, 0, 1300, 350);
  // The move adds the mouse distance from the press point: 1500 + (1300 − 1000) = 1800, and 1200 +
  // (350 − 200) = 1350.
  EXPECT_EQ(twips::left(&m), 1800);
  EXPECT_EQ(twips::top(&m), 1350);
  EXPECT_EQ(twips::width(&m), 10695);
  m.imgTitlebar_MouseUp(1, 0, 1300, 350);
  EXPECT_FALSE(ctx.windowDrag.gDragging);
  // Button 0 and no drag under way, so this move must leave the window where it is.
  m.imgTitlebar_MouseMove(0, 0, 2000, 900);
  EXPECT_EQ(twips::left(&m), 1800) << "no drag after the release";
}

TEST_F(TitleBar, OnlyTheLeftButtonAloneStartsADrag) {
  place(1500, 1200);
  // No button value other than 1 may start a drag, and the moves in between must not move the
  // window either.
  for (int button : {2, 3, 4}) {
    m.imgTitlebar_MouseDown(button, 0, 1000, 200);
    EXPECT_FALSE(ctx.windowDrag.gDragging) << button;
    m.imgTitlebar_MouseMove(button, 0, 1300, 350);
  }
  EXPECT_EQ(twips::left(&m), 1500);
}

TEST_F(TitleBar, AScreenWideWindowShrinksToThreeQuartersFirst) {
  const double sw = twips::screenWidth();
  const double sh = twips::screenHeight();
  place(0, 0);
  twips::setWidth(&m, sw - 1);
  m.imgTitlebar_MouseDown(1, 0, 600, 100);
  // Each move adds its distance from the press point (600, 100): this one adds (30, 15), the next
  // one (60, 30), which gives left 30 + 60 = 90 and top 15 + 30 = 45.
  m.imgTitlebar_MouseMove(1, 0, 630, 115);
  EXPECT_EQ(twips::width(&m), sw - 1) << "one twip narrower than the screen does not shrink";
  EXPECT_EQ(twips::height(&m), 5715);
  twips::setWidth(&m, sw);
  m.imgTitlebar_MouseMove(1, 0, 660, 130);
  // Three quarters of the screen, worked out as a quarter plus a half of its size.
  EXPECT_EQ(twips::width(&m), sw / 4 + sw / 2);
  EXPECT_EQ(twips::height(&m), sh / 4 + sh / 2);
  EXPECT_EQ(twips::left(&m), 90);
  EXPECT_EQ(twips::top(&m), 45);
}

// Hovering first over lblMax sets a hover look, so the "nnn" at the end shows that the press on
// the title bar reset it.
TEST_F(TitleBar, AMaximisedWindowDoesNotMoveButItsButtonsTurnNormal) {
  m.setWindowState(Qt::WindowMaximized);
  const double l = twips::left(&m), t = twips::top(&m);
  m.lblMax_MouseMove();
  m.imgTitlebar_MouseDown(1, 0, 1000, 200);
  m.imgTitlebar_MouseMove(1, 0, 1300, 350);
  EXPECT_EQ(twips::left(&m), l);
  EXPECT_EQ(twips::top(&m), t);
  EXPECT_EQ(looks(), "nnn");
}

TEST_F(TitleBar, HoverLooks) {
  EXPECT_EQ(looks(), "nnn");
  // Hovering over one button puts the buttons that came before it back to normal, but, as the
  // later steps show, not the "Close" button.
  m.lblMin_MouseMove();
  EXPECT_EQ(looks(), "hnn");
  m.lblMax_MouseMove();  // straight from "Minimize"
  EXPECT_EQ(looks(), "nhn");
  m.lblExit_MouseMove();
  EXPECT_EQ(looks(), "nnh");
  m.lblMin_MouseMove();  // "Close" keeps its look
  EXPECT_EQ(looks(), "hnh");
  m.imgTitlebar_MouseMove(0, 0, 10, 10);
  EXPECT_EQ(looks(), "nnn");
  // The picture under the glyph reacts like the glyph.
  QMouseEvent move(QEvent::MouseMove, QPointF(2, 2), QPointF(2, 2), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  // Sent to the picture rather than the glyph label, with no button pressed.
  QCoreApplication::sendEvent(m.imgExit, &move);
  EXPECT_EQ(looks(), "nnh");
  QCoreApplication::sendEvent(m.imgTitlebar, &move);
  EXPECT_EQ(looks(), "nnn");
}

TEST_F(TitleBar, ButtonsCaptionsAndTooltips) {
  EXPECT_EQ(m.lblMin->text(), QStringLiteral("_"));
  EXPECT_EQ(m.lblExit->text(), QStringLiteral("x"));
  // Only the length is checked; the glyph itself is left open.
  EXPECT_EQ(m.lblMax->text().size(), 1);
  EXPECT_EQ(m.imgMin->toolTip(), QStringLiteral("Minimize"));
  EXPECT_EQ(m.lblMin->toolTip(), QStringLiteral("Minimize"));
  EXPECT_EQ(m.imgMax->toolTip(), QStringLiteral("Minimize to Desktop"));
  EXPECT_EQ(m.lblMax->toolTip(), QStringLiteral("Minimize to Desktop"));
  EXPECT_EQ(m.imgExit->toolTip(), QStringLiteral("Close"));
  EXPECT_EQ(m.lblExit->toolTip(), QStringLiteral("Close"));
  EXPECT_EQ(twips::left(m.imgExit), 9930);
  EXPECT_EQ(twips::width(m.imgExit), 660);
  // The normal picture is exactly as large as the control that shows it.
  EXPECT_EQ(m.imgExitBlack.size(), m.imgExit->size());
}

TEST_F(TitleBar, MinimizeButton) {
  m.show();
  m.lblMin_MouseMove();
  QTest::mouseClick(m.lblMin, Qt::LeftButton);
  EXPECT_TRUE(m.isMinimized());
  // Minimise keeps the window visible, unlike "Minimize to Desktop".
  EXPECT_TRUE(m.isVisible());
  EXPECT_EQ(looks(), "nnn");
}

TEST_F(TitleBar, UnloadWithoutTheFlagGoesToTheDesktop) {
  m.show();
  m.lblMax_MouseMove();
  m.lblMax_Click();
  EXPECT_FALSE(ctx.g.gExiting);
  EXPECT_TRUE(ctx.frmMainLoaded());
  EXPECT_TRUE(m.isMinimized());
  EXPECT_FALSE(m.isVisible());
  EXPECT_TRUE(ctx.frmShredder().isVisible()) << "the drop window stands in for it";
  EXPECT_EQ(looks(), "nnn");
  // A close request from the system, again and again.
  m.show();
  // close() returns false: the system's close request is refused and turned into the move to the
  // desktop.
  EXPECT_FALSE(m.close());
  EXPECT_FALSE(m.close());
  EXPECT_TRUE(m.isMinimized());
  EXPECT_FALSE(m.isVisible());
  EXPECT_TRUE(ctx.frmShredder().isVisible());
  // Repeated close requests still leave only one drop window on screen.
  EXPECT_EQ(test::visibleWindowsOf<FrmShredder>(), 1);
}

TEST_F(TitleBar, CloseEndsInItsOrder) {
  m.show();
  m.lblAbout_Click();
  ASSERT_TRUE(ctx.frmAboutLoaded());
  ctx.smallIcon(QStringLiteral("/"));
  bool aboutGoneBeforeExiting = false;
  // Records whether gExiting was still unset at the moment the About window was destroyed.
  QObject::connect(&ctx.frmAbout(), &QObject::destroyed, [&] { aboutGoneBeforeExiting = !ctx.g.gExiting; });
  m.lblExit_MouseMove();
  QTest::mouseClick(m.lblExit, Qt::LeftButton);
  EXPECT_TRUE(ctx.g.gExiting);
  // The About window is unloaded at once, while deleting it waits for the event loop.
  EXPECT_FALSE(ctx.frmAboutLoaded());
  EXPECT_FALSE(m.isVisible());
  EXPECT_EQ(looks(), "nnn");
  test::flushDeletes();
  EXPECT_EQ(test::visibleWindowsOf<FrmAbout>(), 0);
  EXPECT_FALSE(aboutGoneBeforeExiting) << "deleted later, but unloaded first";
}

TEST_F(TitleBar, TitlePictureChangesOnlyWithTheForegroundState) {
  bool active = false;
  // Stands in for the foreground query, so the test decides the state the timer sees.
  m.appIsActiveHook = [&] { return active; };
  auto shows = [&](const QPixmap& p) { return m.imgTitlebar->pixmap().cacheKey() == p.cacheKey(); };
  EXPECT_TRUE(shows(m.imgTitlebar_Inactive));
  const QPixmap marker(4, 4);
  // A tick without a change leaves whatever is shown.
  m.imgTitlebar->setPixmap(marker);
  // The state is still inactive, as before, so the tick leaves the marker in place.
  m.tmrActive_Timer();
  EXPECT_TRUE(shows(marker));
  active = true;
  m.tmrActive_Timer();
  EXPECT_TRUE(shows(m.imgTitlebar_Active));
  m.imgTitlebar->setPixmap(marker);
  m.tmrActive_Timer();
  EXPECT_TRUE(shows(marker));
  active = false;
  m.tmrActive_Timer();
  EXPECT_TRUE(shows(m.imgTitlebar_Inactive));
  EXPECT_TRUE(m.tmrActive->isActive());
  EXPECT_EQ(m.tmrActive->interval(), 500);
  EXPECT_TRUE(m.tmr_Wait->isActive());
  EXPECT_EQ(m.tmr_Wait->interval(), 1000);
  const uint64_t yields = ctx.events().yields();
  // Each tick of tmr_Wait yields to pending events exactly once.
  m.tmr_Wait_Timer();
  EXPECT_EQ(ctx.events().yields(), yields + 1);
}

}  // namespace
}  // namespace zev
