// The splash window's start-up steps, the "/hide" rule and the hand-over to an
// earlier instance.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocalSocket>
#include <cstring>
#include <memory>

#include "app/app_fixture.h"
#include "app/frm_main.h"
#include "app/frm_splash.h"
#include "controls/progress_bar.h"
#include "desktop/frm_shredder.h"
#include "platform/single_instance.h"

namespace zev {
namespace {

using test::TestApp;

// The windows after a start with this command line.
struct Start {
  // Label passed to SCOPED_TRACE, so a failed expectation names the case it came from.
  const char* name;
  QString line;
  bool desktopMode;  // main window loaded and unloaded at once
  // Also what anyWindowLoaded() must report once the splash is unloaded at the end of the loop.
  bool mainLoaded;
};

// As the cases show, "/hide" counts anywhere inside the first word, quotes included, and only in
// lower case; any other non-empty line loads no main window at all.
TEST(StartUp, CommandLineDecidesTheWindows) {
  const Start cases[] = {
      {"no words", QString(), false, true},
      {"/hide", QStringLiteral("/hide"), true, true},
      {"inside a longer first word", QStringLiteral("x/hidey more"), true, true},
      {"quoted", QStringLiteral("\"/hide\""), true, true},
      {"upper case", QStringLiteral("/HIDE"), false, false},
      {"second word", QStringLiteral("foo /hide"), false, false},
      {"other words", QStringLiteral("a b"), false, false},
  };
  // A fresh TestApp per case, so no listener or window from an earlier case is still there when
  // the next start runs.
  for (const Start& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp app;
    // The first frmSplash() call runs the start-up, as the checks right after it show, so the
    // command line has to be set before it.
    app.ctx.setCommandLine(c.line);
    FrmSplash& s = app.ctx.frmSplash();
    EXPECT_FALSE(s.handedOver());
    EXPECT_EQ(app.ctx.frmMainLoaded(), c.mainLoaded);
    // No earlier instance is listening here, so every case takes the name and listens, whichever
    // windows it ends with.
    EXPECT_TRUE(app.ctx.instance().listening());
    if (c.desktopMode) {
      // The drop window stands in for the hidden, minimised main window.
      EXPECT_TRUE(app.ctx.frmMain().isMinimized());
      EXPECT_FALSE(app.ctx.frmMain().isVisible());
      EXPECT_TRUE(app.ctx.frmShredder().isVisible());
      EXPECT_FALSE(s.isVisible()) << "the splash is shown only by the hand-over";
    } else if (c.mainLoaded) {
      EXPECT_TRUE(s.isVisible());
      // Only the start without words fills in the number; SplashTexts checks the bare "Version"
      // for a start with a word.
      EXPECT_EQ(s.lblVersion->text(), QStringLiteral("Version 8.6.5"));
      EXPECT_TRUE(app.ctx.frmMain().isVisible());
      EXPECT_FALSE(app.ctx.frmMain().isMinimized());
      // The drive list drove the splash window's bar to its end.
      EXPECT_EQ(s.pbLoad->value(), s.pbLoad->max());
    } else {
      // Words other than "/hide": neither the splash nor a main window is left on screen.
      EXPECT_FALSE(s.isVisible());
    }
    // Showing the splash first makes the unload act on a visible window; afterwards pbLoad() must
    // be null, so nothing keeps writing to the bar of the removed splash.
    app.ctx.frmSplash().show();
    app.ctx.unloadSplash();
    EXPECT_FALSE(app.ctx.frmSplashLoaded());
    EXPECT_EQ(app.ctx.pbLoad(), nullptr);
    // In desktop mode the hidden, minimised main window still counts as loaded, so the process
    // goes on.
    EXPECT_EQ(app.ctx.anyWindowLoaded(), c.mainLoaded) << "no window left: the process ends";
  }
}

TEST(StartUp, SplashTexts) {
  TestApp app;
  app.ctx.setCommandLine(QStringLiteral("x"));
  FrmSplash& s = app.ctx.frmSplash();
  EXPECT_EQ(s.Text1->text(), QStringLiteral("Loading..."));
  EXPECT_EQ(s.Label1->text(), QStringLiteral("\"Don't Delete It, Shred It!\""));
  EXPECT_EQ(s.Label13->text(), QStringLiteral("ZEV Radazivi Loading..."));
  EXPECT_EQ(s.lblCompanyProduct->text(), QStringLiteral("ZEV"));
  EXPECT_EQ(s.lblProductName->text(), QStringLiteral("Radazivi"));
  EXPECT_EQ(s.lblVersion->text(), QStringLiteral("Version"))
      << "only a start without words shows the version";
  // While the splash is loaded, the context's load bar is the splash's own bar.
  EXPECT_EQ(app.ctx.pbLoad(), s.pbLoad);
}

TEST(StartUp, ALaterStartRaisesTheEarlierWindowAndEnds) {
  TestApp first;
  first.ctx.frmSplash();
  first.ctx.unloadSplash();
  FrmMain& m = first.ctx.frmMain();
  m.lblMin_Click();
  ASSERT_TRUE(m.isMinimized());

  // The second app is built on the first one's server name, so the two meet on one socket.
  TestApp second(first.ctx.instanceServerName);
  second.ctx.setCommandLine(QStringLiteral("/hide"));
  // Preset to 42 so that any splitting of the command line would show as a changed count.
  second.ctx.g.gNumArgs = 42;
  EXPECT_TRUE(second.ctx.PrevInstance());
  FrmSplash& s = second.ctx.frmSplash();
  // The hand-over ends the second start exactly once.
  EXPECT_EQ(second.ended, 1);
  EXPECT_TRUE(s.handedOver());
  EXPECT_FALSE(second.ctx.frmMainLoaded());
  EXPECT_FALSE(s.isVisible());
  EXPECT_EQ(second.ctx.g.gNumArgs, 42) << "the command line is not split";
  EXPECT_FALSE(second.ctx.instance().listening());
  EXPECT_TRUE(m.isVisible());
  EXPECT_FALSE(m.isMinimized()) << "the earlier window is restored";
  EXPECT_EQ(first.ended, 0);
  EXPECT_TRUE(first.ctx.instance().listening());
}

// The earlier instance is itself still starting in desktop mode: it has no window on
// screen yet, and the later start ends all the same.
TEST(StartUp, ALaterStartDuringAHiddenLoadEnds) {
  TestApp first;
  first.ctx.setCommandLine(QStringLiteral("/hide"));
  std::unique_ptr<TestApp> second;
  bool firstHadAWindow = true;
  // The hook runs on every yield; the guard lets it act only once, and only after the first start
  // has begun listening.
  first.ctx.events().hook = [&] {
    if (second || !first.ctx.instance().listening()) return;
    // The first start is still in its hidden load, so it has no window to raise and returns false.
    firstHadAWindow = first.ctx.raiseVisibleWindow();
    second = std::make_unique<TestApp>(first.ctx.instanceServerName);
    second->ctx.setCommandLine(QStringLiteral("word"));
    second->ctx.frmSplash();
  };
  first.ctx.frmSplash();
  // Cleared so that later yields of the first app no longer run the lambda.
  first.ctx.events().hook = nullptr;
  ASSERT_TRUE(second) << "the first start never yielded after it began listening";
  EXPECT_FALSE(firstHadAWindow);
  EXPECT_EQ(second->ended, 1);
  EXPECT_TRUE(second->ctx.frmSplash().handedOver());
  EXPECT_FALSE(second->ctx.frmMainLoaded());
  EXPECT_EQ(second->ctx.g.gNumArgs, 0) << "the command line is not split";
  EXPECT_FALSE(second->ctx.instance().listening());
  EXPECT_EQ(first.ended, 0);
  EXPECT_TRUE(first.ctx.instance().listening());
  EXPECT_TRUE(first.ctx.frmShredder().isVisible());
}

TEST(StartUp, ASocketLeftByAnEndedInstanceIsRemoved) {
  TestApp app;
  const QByteArray path = app.ctx.instanceServerName.toLocal8Bit();
  // A socket file nobody listens on, as a killed instance leaves it.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // addr is zero-filled, so a path shorter than sun_path keeps its terminating zero.
  ASSERT_LT(size_t(path.size()), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
  // bind makes the socket file; closing without listen leaves a file that nobody answers on.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  ASSERT_TRUE(QFile::exists(app.ctx.instanceServerName));

  app.ctx.setCommandLine(QStringLiteral("x"));
  app.ctx.frmSplash();
  EXPECT_EQ(app.ended, 0);
  EXPECT_EQ(app.dialogs.appTitle(), QStringLiteral("ZEV Radazivi"));
  EXPECT_TRUE(app.ctx.instance().listening());

  TestApp later(app.ctx.instanceServerName);
  // After the start replaced the left-over file, a later instance finds this one listening.
  EXPECT_TRUE(later.ctx.PrevInstance());
}

TEST(StartUp, ARequestThatIsNotAnActivationRaisesNothing) {
  TestApp app;
  app.ctx.frmMain().showMinimized();
  // No splash start ran here, so the listener is started by hand.
  ASSERT_TRUE(app.ctx.instance().listen());
  QLocalSocket s;
  s.connectToServer(app.ctx.instanceServerName);
  ASSERT_TRUE(s.waitForConnected(1000));
  s.write("raise everything\n");
  s.flush();
  // Waits at most about 50 × 20 ms for the server to drop the connection, while handling events.
  for (int i = 0; i < 50 && s.state() == QLocalSocket::ConnectedState; ++i)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_TRUE(app.ctx.frmMain().isMinimized());
}

}  // namespace
}  // namespace zev
