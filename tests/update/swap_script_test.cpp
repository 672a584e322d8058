// The executable swap for real: a downloaded program replaces the installed one in a
// folder whose name needs quoting, only after the old process has ended, and starts.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "support/http_server.h"
#include "support/test_runtime.h"
#include "update/frm_auto_update.h"

namespace zev {
namespace {

const QByteArray kBase = "/download/Radazivi";

// A process that is not our child, so that nobody but init waits for it.
int64_t orphanSleeping(const char* seconds) {
  QProcess p;
  p.start(QStringLiteral("/bin/sh"),
          {QStringLiteral("-c"),
           QStringLiteral("sleep %1 >/dev/null 2>&1 & echo $!").arg(QLatin1String(seconds))});
  p.waitForFinished();
  return p.readAllStandardOutput().trimmed().toLongLong();
}

TEST(ExecutableSwap, ReplacesTheProgramAfterItEndedAndStartsIt) {
  QTemporaryDir tmp;
  const QString folder = tmp.filePath(QStringLiteral("it's a \"dir\" $HOME"));
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString installed = folder + QStringLiteral("/zev-radazivi");
  {
    QFile old(installed);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("#!/bin/sh\necho old > started\n");
  }
  const int64_t oldPid = orphanSleeping("1");
  ASSERT_GT(oldPid, 0);
  // The new program notes whether the old process was still there when it started.
  const QByteArray pid = QByteArray::number(qlonglong(oldPid));
  const QByteArray program = "#!/bin/sh\nif kill -0 " + pid + " 2>/dev/null && ! grep -q ') Z ' /proc/" +
                             pid + "/stat; then echo early > started; else echo new > started; fi\n";
  test::TestHttpServer server;
  server.text(kBase + "/ifDisabled.txt", "");
  server.text(kBase + "/newVersion.txt", "9");
  server.text(kBase + "/updateText.txt", "Faster wipes.");
  server.route(kBase + "/ZEV%20ShredderNEW.exe", test::HttpRoute::of(program));

  test::TestRuntime rt;
  rt.scripted.answer(MsgResult::Yes);
  UpdateSettings s;
  s.server = server.url();
  s.programFolder = folder;
  s.executableName = QStringLiteral("zev-radazivi");
  s.pid = oldPid;
  s.startScript = startDetachedScript;
  FrmAutoUpdate f(rt, s);
  ASSERT_EQ(f.Form_Load(), UpdateOutcome::Exit);

  const QString started = folder + QStringLiteral("/started");
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFileInfo(started).size() > 0; }, 30000));
  QFile out(started);
  ASSERT_TRUE(out.open(QIODevice::ReadOnly));
  EXPECT_EQ(out.readAll(), QByteArray("new\n"));
  QFile now(installed);
  ASSERT_TRUE(now.open(QIODevice::ReadOnly));
  EXPECT_EQ(now.readAll(), program);
  EXPECT_TRUE(QFileInfo(installed).permissions() & QFileDevice::ExeOwner);
  EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/ZEV ShredderNEW.exe")));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(folder + QStringLiteral("/DeleteOLD.bat")); }));
}

TEST(ExecutableSwap, AnEndedProcessNotYetWaitedForDoesNotHoldTheSwap) {
  QTemporaryDir dir;
  const pid_t zombie = ::fork();
  ASSERT_GE(zombie, 0);
  if (zombie == 0) ::_exit(0);
  ASSERT_TRUE(QTest::qWaitFor([&] {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(zombie));
    return stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z ");
  }));
  const QString script = dir.filePath(QStringLiteral("DeleteOLD.bat"));
  QFile f(script);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(FrmAutoUpdate::swapScript(dir.path(), QStringLiteral("ZEV ShredderNEW.exe"), QStringLiteral("app"),
                                    zombie));
  f.close();
  QFile nf(dir.filePath(QStringLiteral("ZEV ShredderNEW.exe")));
  ASSERT_TRUE(nf.open(QIODevice::WriteOnly));
  nf.write("#!/bin/sh\necho new > started\n");
  nf.close();

  QProcess sh;
  sh.start(QStringLiteral("/bin/sh"), {script});
  // Well inside the 30 s the script would wait for a process that is still running.
  EXPECT_TRUE(sh.waitForFinished(10000));
  ::waitpid(zombie, nullptr, 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo(dir.filePath(QStringLiteral("started"))).size() > 0; }));
  EXPECT_FALSE(QFileInfo::exists(script));
  EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("ZEV ShredderNEW.exe"))));
}

}  // namespace
}  // namespace zev
