// One application object for every test program (a QCoreApplication where no widget is
// tested); widgets are real, the platform is offscreen.
// Every test program gets a home and a runtime folder of its own, so that nothing a
// test starts (sockets, file-manager entries) reaches the real user's folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#ifdef ZEV_TEST_CORE
#include <QCoreApplication>
#else
#include <QApplication>
#endif
#include <QDir>
#include <QTemporaryDir>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM",
          qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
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
