// The companion when no instance of the user's runs, and when someone else listens.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QThread>

#include "desktop/handover_fixture.h"
#include "support/foreign_peer.h"

namespace zev {
namespace {

// A home and a runtime folder of their own, and no update check.
QProcessEnvironment isolated(const QTemporaryDir& tmp) {
  const QString home = tmp.filePath(QStringLiteral("home"));
  const QString run = tmp.filePath(QStringLiteral("run"));
  QDir().mkpath(home);
  QDir().mkpath(run);
  ::chmod(QFile::encodeName(run).constData(), 0700);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("HOME"), home);
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), run);
  env.insert(QStringLiteral("ZEV_UPDATE_SERVER"), QString());
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  return env;
}

bool gone(pid_t pid, int waitMs) {
  for (int waited = 0; waited < waitMs; waited += 50) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    QThread::msleep(50);
  }
  return false;
}

TEST(Companion, StartsAHiddenInstanceWhenNoneRunsAndHandsOver) {
  QTemporaryDir tmp;
  const QProcessEnvironment env = isolated(tmp);
  const QString file = test::makeFile(tmp, QStringLiteral("pick me"));
  const test::Run r = test::runServing(QStringLiteral(ZEV_SEND_PROGRAM), {file}, QString(), env);
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();

  // The instance that took the paths: the program in desktop mode, listening in the
  // private runtime folder, its entries written into the home given to it.
  QLocalSocket s;
  s.connectToServer(tmp.filePath(QStringLiteral("run/zev-radazivi-send.socket")));
  ASSERT_TRUE(s.waitForConnected(3000));
  ucred cred{};
  socklen_t len = sizeof cred;
  ASSERT_EQ(::getsockopt(int(s.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &len), 0);
  s.abort();
  QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(cred.pid));
  ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
  EXPECT_EQ(cmdline.readAll(), QByteArray(ZEV_PROGRAM) + '\0' + "/hide" + '\0');
  EXPECT_TRUE(QFile::exists(
      tmp.filePath(QStringLiteral("home/.local/share/nemo/actions/zev-radazivi-send.nemo_action"))));
  ::kill(cred.pid, SIGTERM);
  EXPECT_TRUE(gone(cred.pid, 10000));
}

TEST(Companion, AProgramThatNeverListensIsAClearErrorNotAWait) {
  struct Case {
    const char* name;
    const char* program;  // the zev-radazivi beside the companion; none when null
    const char* message;
  };
  const Case cases[] = {
      {"no program", nullptr, "cannot start"},
      {"a program that ends at once", "#!/bin/sh\nexit 0\n", "ended before it took the paths"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir tmp;
    const QString bin = tmp.filePath(QStringLiteral("bin"));
    QDir().mkpath(bin);
    ASSERT_TRUE(QFile::copy(QStringLiteral(ZEV_SEND_PROGRAM), bin + QStringLiteral("/zev-radazivi-send")));
    if (c.program) {
      QFile p(bin + QStringLiteral("/zev-radazivi"));
      ASSERT_TRUE(p.open(QIODevice::WriteOnly));
      p.write(c.program);
      p.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    const test::Run r = test::runServing(bin + QStringLiteral("/zev-radazivi-send"), {QStringLiteral("/x")},
                                         QString(), isolated(tmp));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
  }
}

TEST(Companion, SendsNothingToAnotherUsersListener) {
  if (!test::canActAsAnotherUser()) {
    GTEST_SKIP() << "needs root to listen as another user";
  }
  const QString name = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/zev-radazivi-send.socket");
  QFile::remove(name);
  const pid_t other = test::listenAsOtherUser(QFile::encodeName(name), 1500);
  ASSERT_GT(other, 0);
  const test::Run r = test::runCompanion({QStringLiteral("/home/u/secret")});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_TRUE(r.err.contains("held by another user")) << r.err.toStdString();
  EXPECT_EQ(test::waitForChild(other), 0) << "not a byte reached the other user";
  QFile::remove(name);
}

}  // namespace
}  // namespace zev
