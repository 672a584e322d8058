// cmake --install as a packager or a user runs it: under any umask, into any prefix.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "support/desktop_entry.h"

namespace zev {
namespace {

unsigned modeOf(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}

TEST(Install, UnderAnOpenUmaskAndAPrefixAShellWouldExpand) {
  QTemporaryDir tmp;
  // Blanks, a dollar, a backtick and a percent sign: each means something in Exec=.
  const QString prefix = tmp.filePath(QStringLiteral("opt $HOME `id` 100%"));
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QStringLiteral("/bin/sh"),
          {QStringLiteral("-c"), QStringLiteral("umask 000 && exec \"$0\" --install \"$1\" --prefix \"$2\""),
           QStringLiteral(ZEV_CMAKE), QStringLiteral(ZEV_BUILD_DIR), prefix});
  ASSERT_TRUE(p.waitForFinished(120000));
  ASSERT_EQ(p.exitCode(), 0) << p.readAll().toStdString();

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
