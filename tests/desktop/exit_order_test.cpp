// The exit orders unload the desktop windows: the popup menu's "&Close" in its own
// order, ending with the menu's form itself, and the title bar's "Close". And in
// desktop mode a later start still finds this instance by its drop window.
#include "app/frm_about.h"
#include "app/frm_splash.h"
#include "desktop/desktop_fixture.h"
#include "platform/single_instance.h"

namespace zev {
namespace {

using test::DesktopTest;

class ExitOrder : public DesktopTest {
 protected:
  // Every window in the order it is unloaded (deleted later, in that order).
  void watch() {
    auto note = [this](QObject* w, const char* name, bool exitingFirst) {
      QObject::connect(w, &QObject::destroyed, [this, name, exitingFirst] {
        gone << QString::fromLatin1(name);
        if (exitingFirst && !ctx.g.gExiting) gone << QStringLiteral("(not exiting)");
      });
    };
    note(&ctx.frmAbout(), "frmAbout", false);
    note(&ctx.frmMain(), "frmMain", true);
    note(&ctx.frmShredder(), "frmShredder", true);
    note(&ctx.frmShredderMenu(), "frmShredderMenu", true);
    note(&ctx.frmICQStyle(), "frmICQStyle", true);
  }
  QStringList gone;
};

TEST_F(ExitOrder, CloseOfThePopupUnloadsInItsOrderAndEndsTheRun) {
  ctx.frmMain();
  ctx.unloadMain();  // on the desktop
  ctx.frmAbout().show();
  watch();
  choose(QStringLiteral("Close"));
  EXPECT_TRUE(ctx.g.gExiting);
  EXPECT_FALSE(ctx.frmAboutLoaded());
  EXPECT_FALSE(ctx.frmMainLoaded());
  EXPECT_FALSE(ctx.frmShredderLoaded());
  EXPECT_FALSE(ctx.frmShredderMenuLoaded());
  EXPECT_TRUE(ctx.frmICQStyleLoaded()) << "the menu's form closes itself once the events run";
  EXPECT_EQ(app.quits, 0);
  test::flushDeletes();
  EXPECT_EQ(gone, (QStringList{"frmAbout", "frmMain", "frmShredder", "frmShredderMenu"}));
  QCoreApplication::processEvents();  // the posted close
  test::flushDeletes();
  EXPECT_EQ(gone.last(), QStringLiteral("frmICQStyle"));
  EXPECT_FALSE(ctx.anyWindowLoaded());
  EXPECT_EQ(app.quits, 1) << "no window left: the run ends";
  EXPECT_TRUE(app.dialogs.shown().empty());
}

TEST_F(ExitOrder, TheTitleBarsCloseUnloadsTheDesktopWindows) {
  FrmMain& m = ctx.frmMain();
  m.show();
  ctx.showDesktopWindow();
  watch();
  m.lblExit_Click();
  EXPECT_EQ(app.quits, 1);
  EXPECT_FALSE(ctx.anyWindowLoaded());
  test::flushDeletes();
  EXPECT_EQ(gone, (QStringList{"frmAbout", "frmShredder", "frmShredderMenu", "frmICQStyle", "frmMain"}));
}

TEST_F(DesktopTest, ALaterStartFindsTheDropWindowInDesktopMode) {
  ctx.frmMain();
  ctx.unloadMain();
  ASSERT_TRUE(ctx.instance().listen());
  test::TestApp later(ctx.instanceServerName);
  later.ctx.setCommandLine(QStringLiteral("/hide"));
  later.ctx.frmSplash();
  EXPECT_EQ(later.ended, 1) << "handed over: one instance only";
  EXPECT_TRUE(drop().isVisible());
}

}  // namespace
}  // namespace zev
