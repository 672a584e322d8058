// cmake --install as a packager or a user runs it: under any umask, into any prefix.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "support/desktop_entry.h"

namespace zev {
namespace {

unsigned modeOf(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}

struct Ran {
  int code = -1;
  QByteArray out;
};

// Runs `script` with /bin/sh, arguments $0, $1, ...: its exit code and output.
Ran sh(const QString& script, const QStringList& args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QStringLiteral("/bin/sh"), QStringList{QStringLiteral("-c"), script} + args);
  if (!p.waitForFinished(120000)) return {-1, "timed out"};
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAll()};
}

Ran install(const QString& prefix) {
  return sh(QStringLiteral("umask 000 && exec \"$0\" --install \"$1\" --prefix \"$2\""),
            {QStringLiteral(ZEV_CMAKE), QStringLiteral(ZEV_BUILD_DIR), prefix});
}

TEST(Install, APrefixWithAPercentSignIsRefusedWithAReason) {
  // A desktop entry cannot name a program under such a path: the configuration and the
  // install say so (CMake wraps its messages: compared with the blanks simplified), and
  // nothing is installed.
  QTemporaryDir tmp;
  const QString prefix = tmp.filePath(QStringLiteral("opt 100%"));
  const Ran installed = install(prefix);
  EXPECT_NE(installed.code, 0);
  EXPECT_TRUE(installed.out.simplified().contains("a path holding '%' cannot be named by the menu entry"))
      << installed.out.constData();
  EXPECT_FALSE(QFileInfo::exists(prefix));
  const Ran configured = sh(QStringLiteral("exec \"$0\" -S \"$1\" -B \"$2\" -DCMAKE_INSTALL_PREFIX=\"$3\""),
                            {QStringLiteral(ZEV_CMAKE), QStringLiteral(ZEV_SOURCE_DIR),
                             tmp.filePath(QStringLiteral("build")), prefix});
  EXPECT_NE(configured.code, 0);
  EXPECT_TRUE(
      configured.out.simplified().contains("CMAKE_INSTALL_PREFIX '" + QFile::encodeName(prefix) + "'"))
      << configured.out.constData();
}

TEST(Install, UnderAnOpenUmaskAndAPrefixAShellWouldExpand) {
  QTemporaryDir tmp;
  // Blanks, a dollar and a backtick: each means something in Exec=.
  const QString prefix = tmp.filePath(QStringLiteral("opt $HOME `id` 100"));
  const Ran installed = install(prefix);
  ASSERT_EQ(installed.code, 0) << installed.out.toStdString();

  const QString entry = prefix + QStringLiteral("/share/applications/zev-radazivi.desktop");
  const struct {
    QString path;
    unsigned mode;
  } placed[] = {
      {prefix, 0755},
      {prefix + QStringLiteral("/share"), 0755},
      {prefix + QStringLiteral("/share/applications"), 0755},
      {entry, 0644},
      {prefix + QStringLiteral("/bin"), 0755},
      {prefix + QStringLiteral("/bin/zev-radazivi"), 0755},
      {prefix + QStringLiteral("/bin/zev-radazivi-send"), 0755},
      {prefix + QStringLiteral("/bin/ShellIcon.bmp"), 0644},
  };
  for (const auto& f : placed) EXPECT_EQ(modeOf(f.path), f.mode) << f.path.toStdString();

  QFile manifest(QStringLiteral(ZEV_BUILD_DIR "/install_manifest.txt"));
  ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
  EXPECT_TRUE(QString::fromUtf8(manifest.readAll()).split(QLatin1Char('\n')).contains(entry))
      << "an uninstall removes it too";

  QFile f(entry);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray text = f.readAll();
  EXPECT_EQ(test::desktopExecArgv(test::keyOf(text, "Exec"), {}),
            QStringList{prefix + QStringLiteral("/bin/zev-radazivi")});
  EXPECT_EQ(test::keyFileValue(test::keyOf(text, "Icon")), prefix + QStringLiteral("/bin/ShellIcon.bmp"));
  EXPECT_EQ(test::keyOf(text, "Name"), QStringLiteral("ZEV Radazivi"));
}

}  // namespace
}  // namespace zev
