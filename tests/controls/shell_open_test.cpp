// The desktop shell starts a program file given parameters with those parameters as
// its own arguments, never through a command interpreter.
#include "controls/shell_open.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

namespace zev {
namespace {

TEST(DesktopShell, AProgramWithParametersGetsThemAsItsArguments) {
  QTemporaryDir dir;
  // Blanks and a ";" inside quotes stay one argument: a command interpreter would
  // have run a second command.
  const QString made = dir.path() + QStringLiteral("/a b;touch x");
  DesktopShell shell;
  const int result = shell.execute(
      {QStringLiteral("/usr/bin/touch"), QLatin1Char('"') + made + QLatin1Char('"'), dir.path(), "open", 0});
  EXPECT_GT(result, 32);
  QElapsedTimer t;
  t.start();
  while (!QFile::exists(made) && t.elapsed() < 5000) QThread::msleep(10);
  EXPECT_TRUE(QFile::exists(made));
  EXPECT_FALSE(QFile::exists(dir.path() + QStringLiteral("/x")));
}

}  // namespace
}  // namespace zev
