// A start meets another user's listener under the instance socket's name: that is no
// earlier instance of this program, so the start goes on and takes the name over.
#include <gtest/gtest.h>

#include <QFile>

#include "app/app_fixture.h"
#include "app/frm_main.h"
#include "app/frm_splash.h"
#include "platform/single_instance.h"
#include "support/foreign_peer.h"

namespace zev {
namespace {

TEST(StartUpPeers, AnotherUsersListenerIsNoEarlierInstance) {
  if (!test::canActAsAnotherUser()) {
    GTEST_SKIP() << "needs root to listen as another user";
  }
  test::TestApp app;
  const pid_t squatter = test::listenAsOtherUser(QFile::encodeName(app.ctx.instanceServerName), 1500);
  ASSERT_GT(squatter, 0);
  app.ctx.frmSplash();
  EXPECT_EQ(app.ended, 0);
  EXPECT_FALSE(app.ctx.frmSplash().handedOver());
  ASSERT_TRUE(app.ctx.frmMainLoaded());
  EXPECT_TRUE(app.ctx.frmMain().isVisible());
  EXPECT_EQ(app.dialogs.appTitle(), QStringLiteral("ZEV Radazivi"));
  EXPECT_TRUE(app.ctx.instance().listening());
  EXPECT_EQ(test::waitForChild(squatter), 0) << "nothing was sent to the other user";
}

}  // namespace
}  // namespace zev
