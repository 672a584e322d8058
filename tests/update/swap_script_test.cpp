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
#include "update/signing_key.h"
#include "update/update_server.h"

namespace zev {
namespace {

const QByteArray kBase = test::kUpdateBase;

// A process that is not our child, so that nobody but init waits for it.
int64_t orphanSleeping(const char* seconds) {
  QProcess p;
  p.start(QStringLiteral("/bin/sh"),
          {QStringLiteral("-c"),
           QStringLiteral("sleep %1 >/dev/null 2>&1 & echo $!").arg(QLatin1String(seconds))});
  p.waitForFinished();
  return p.readAllStandardOutput().trimmed().toLongLong();
}

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(ExecutableSwap, ReplacesTheProgramAfterItEndedAndKeepsTheOldOneUntilTheNewStarts) {
  // The new program (a signed ELF of this machine) notes whether the old one's backup was
  // still there when it started; when it fails to start, the old one comes back and runs.
  const QByteArray probe = readAll(QStringLiteral(ZEV_UPDATE_PROBE));
  ASSERT_FALSE(probe.isEmpty());
  test::SigningKey vendor;
  for (const bool newFails : {false, true}) {
    SCOPED_TRACE(newFails ? "new program fails to start" : "new program starts");
    QTemporaryDir tmp;
    const QString folder = tmp.filePath(QStringLiteral("it's a \"dir\" $HOME"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString installed = folder + QStringLiteral("/zev-radazivi");
    const QByteArray oldProgram = "#!/bin/sh\necho old > started\n";
    {
      QFile old(installed);
      ASSERT_TRUE(old.open(QIODevice::WriteOnly));
      old.write(oldProgram);
      old.setPermissions(old.permissions() | QFileDevice::ExeOwner);
    }
    if (newFails) QFile(folder + QStringLiteral("/fail")).open(QIODevice::WriteOnly);
    const int64_t oldPid = orphanSleeping("1");
    ASSERT_GT(oldPid, 0);
    test::TestHttpServer server;
    test::serveOffer(server);
    server.route(kBase + "/ZEV%20ShredderNEW.exe", test::HttpRoute::of(probe));
    server.route(kBase + "/ZEV%20ShredderNEW.exe.sig", test::HttpRoute::of(vendor.sign(probe, "9")));

    test::TestRuntime rt;
    rt.scripted.answer(MsgResult::Yes);
    UpdateSettings s;
    s.server = server.url();
    s.programFolder = folder;
    s.executableName = QStringLiteral("zev-radazivi");
    s.pid = oldPid;
    s.publicKey = vendor.pk;
    s.startScript = startDetachedScript;
    FrmAutoUpdate f(rt, s);
    qputenv("ZEV_PROBE_OLD_PID", QByteArray::number(qlonglong(oldPid)));
    ASSERT_EQ(f.Form_Load(), UpdateOutcome::Exit);
    qunsetenv("ZEV_PROBE_OLD_PID");

    const QString started = folder + QStringLiteral("/started");
    const QString backup = folder + QStringLiteral("/zev-radazivi.backup");
    const QByteArray expected = newFails ? QByteArray("old\n") : QByteArray("new backup=yes\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return readAll(started) == expected; }, 30000))
        << readAll(started).constData();
    // The script ends by removing the backup, or putting it back.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(backup); }, 15000));
    EXPECT_EQ(readAll(installed), newFails ? oldProgram : probe);
    EXPECT_TRUE(QFileInfo(installed).permissions() & QFileDevice::ExeOwner);
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/ZEV ShredderNEW.exe")));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !QFileInfo::exists(folder + QStringLiteral("/DeleteOLD.bat")); }));
  }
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
