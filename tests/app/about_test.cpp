// The About window: one window shown again, its texts, its mail link, and the links'
// underline while the mouse is on them.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include "app/app_fixture.h"
#include "app/frm_about.h"

namespace zev {
namespace {

using About = test::MainWindowTest;

// Clicking About twice with a hide in between must reuse one FrmAbout; after Continue that window
// is unloaded, and a later click must load and show a new one.
TEST_F(About, OneWindowShownAgain) {
  m.lblAbout_Click();
  // The address of the first window is kept so the second click can be shown to return this same
  // object and not a new one.
  FrmAbout* a = &ctx.frmAbout();
  a->hide();
  m.lblAbout_Click();
  EXPECT_EQ(&ctx.frmAbout(), a);
  EXPECT_EQ(test::visibleWindowsOf<FrmAbout>(), 1);
  EXPECT_EQ(a->windowTitle(), QStringLiteral("About"));
  EXPECT_EQ(a->lblTitle->text(), QStringLiteral("ZEV Radazivi"));
  EXPECT_EQ(a->lblVersion->text(), QStringLiteral("Version 8.6.5"));
  EXPECT_EQ(a->lblDescription->text(),
            QStringLiteral(
                "  ZEV Radazivi is a powerful utility used to securely delete any file, folder or free "
                "space on your hard drive.  Once this data has been shredded, it can never be recovered. "
                " Please make sure that you no longer need the data you shred."));
  EXPECT_EQ(a->lblDisclaimer->text(),
            QStringLiteral(
                "Warning: Quillmar, Inc. will not be responsible for the missuse of this program. If you "
                "have any questions regarding the use of this software, please contact us at:"));
  // The label shows the same compile-time address that the mailto target in the next test is built
  // from.
  EXPECT_EQ(a->lbl_Email->text(), QStringLiteral(ZEV_SUPPORT_ADDRESS));
  EXPECT_EQ(a->cmdOK->text(), QStringLiteral("Continue"));
  QTest::mouseClick(a->cmdOK, Qt::LeftButton);
  // Continue unloads at once as far as the context is concerned, but the widget stays until
  // deferred deletes run, so the visible count is checked only after flushDeletes.
  EXPECT_FALSE(ctx.frmAboutLoaded());
  test::flushDeletes();
  EXPECT_EQ(test::visibleWindowsOf<FrmAbout>(), 0);
  // After the unload a click must load a fresh window on demand, so one About window is visible
  // again.
  m.lblAbout_Click();
  EXPECT_EQ(test::visibleWindowsOf<FrmAbout>(), 1);
}

TEST_F(About, MailLinkOpensOneTarget) {
  m.lblAbout_Click();
  FrmAbout& a = ctx.frmAbout();
  // A real mouse click on the label, not a call of its handler, so the label's own mouse handling
  // is what reaches the shell.
  QTest::mouseClick(a.lbl_Email, Qt::LeftButton);
  // ASSERT keeps the index below from reading an empty list, and a size of exactly 1 shows the
  // click opened its target once.
  ASSERT_EQ(app.shell.opened.size(), 1);
  EXPECT_EQ(app.shell.opened[0],
            QStringLiteral("mailto:" ZEV_SUPPORT_ADDRESS "?subject=Question about program."));
}

TEST_F(About, LinksAreUnderlinedWhileTheMouseIsOnThem) {
  // Sends a buttonless move straight to the widget, with the global position mapped from the local
  // point, so hover handling runs without a real cursor.
  auto moveTo = [](QWidget* w, QPoint p) {
    QMouseEvent e(QEvent::MouseMove, p, w->mapToGlobal(p), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
  };
  // Page 0 is the start page that holds the About link.
  QWidget* start = m.picPage[0];
  moveTo(m.lblAbout, QPoint(2, 2));
  EXPECT_TRUE(m.lblAbout->font().underline());
  // Over another control of the page the link keeps its look ...
  moveTo(start, m.Label2->geometry().center());
  EXPECT_TRUE(m.lblAbout->font().underline());
  // ... over the page's background it loses it, whichever page.
  moveTo(m.picPage[2], QPoint(1, 1));
  EXPECT_FALSE(m.lblAbout->font().underline());

  m.lblAbout_Click();
  FrmAbout& a = ctx.frmAbout();
  moveTo(a.lbl_Email, QPoint(2, 2));
  EXPECT_TRUE(a.lbl_Email->font().underline());
  // Near the bottom-left corner of the About window, a point on its background rather than on the
  // mail link.
  moveTo(&a, QPoint(1, a.height() - 2));
  EXPECT_FALSE(a.lbl_Email->font().underline());
}

}  // namespace
}  // namespace zev
