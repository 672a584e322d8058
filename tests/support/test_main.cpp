// One application object for every test program (a QCoreApplication where no widget is
// tested); widgets are real, the platform is offscreen.
// Every test program gets a home and a runtime folder of its own, so that nothing a
// test starts (sockets, file-manager entries) reaches the real user's folders.
// Run with ZEV_TEST_XSERVER=1, a widgets test program puts its windows on a virtual X
// server of its own (support/x_server.h).
#include <gtest/gtest.h>
#include <sys/stat.h>

#ifdef ZEV_TEST_CORE
#include <QCoreApplication>
#else
#include <QApplication>
#endif
#include <QDir>
#include <QTemporaryDir>

#include "support/x_server.h"

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM",
          qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
  // Declared before the application object: the server outlives every window on it.
  zev::test::XServer xServer;
#ifndef ZEV_TEST_CORE
  if (qEnvironmentVariableIntValue("ZEV_TEST_XSERVER") == 1) {
    QString why;
    const QByteArray display = xServer.start(&why);
    if (display.isEmpty()) {
      qputenv("QT_QPA_PLATFORM", "offscreen");
      qputenv("ZEV_TEST_XSERVER_MISSING", why.toLocal8Bit());
    } else {
      qputenv("DISPLAY", display);
      qputenv("QT_QPA_PLATFORM", "xcb");
      qunsetenv("WAYLAND_DISPLAY");
      qunsetenv("ZEV_TEST_XSERVER_MISSING");
    }
  }
#endif
  QTemporaryDir places;  // 0700
  if (!places.isValid()) return 1;
  const QString home = places.filePath(QStringLiteral("home"));
  const QString run = places.filePath(QStringLiteral("run"));
  QDir().mkpath(home);
  QDir().mkpath(run);
  ::chmod(QFile::encodeName(run).constData(), 0700);
  qputenv("HOME", QFile::encodeName(home));
  qputenv("XDG_RUNTIME_DIR", QFile::encodeName(run));
  qunsetenv("XDG_DATA_HOME");
  qunsetenv("XDG_CACHE_HOME");
  qunsetenv("XDG_CONFIG_HOME");
#ifdef ZEV_TEST_CORE
  // Programs that test code without windows run without the widgets library.
  QCoreApplication app(argc, argv);
#else
  QApplication app(argc, argv);
#endif
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
