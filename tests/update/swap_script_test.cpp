// The executable swap for real: a downloaded program replaces the installed one in a
// folder whose name needs quoting, only after the old process has ended, and starts; a
// file that is not the one verified is never installed; the program stays at its path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include "platform/posix_io.h"
#include "platform/stop_signals.h"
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

void writeProgram(const QString& path, const QByteArray& text) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text);
  f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
}

struct stat identity(const QString& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
  return st;
}

FileId idOf(const QString& path) {
  const struct stat st = identity(path);
  return {uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

// A process id that has ended and been waited for.
pid_t endedProcess() {
  const pid_t p = ::fork();
  if (p == 0) ::_exit(0);
  ::waitpid(p, nullptr, 0);
  return p;
}

// `server` offers `program` as version 9, signed by `vendor`, to the program "zev-radazivi"
// in `folder` (process `pid`), whose swap script really runs.
UpdateSettings offer(test::TestHttpServer& server, const test::SigningKey& vendor, const QByteArray& program,
                     const QString& folder, int64_t pid) {
  test::serveOffer(server);
  server.route(kBase + "/ZEV%20ShredderNEW.exe", test::HttpRoute::of(program));
  server.route(kBase + "/ZEV%20ShredderNEW.exe.sig", test::HttpRoute::of(vendor.sign(program, "9")));
  UpdateSettings s;
  s.server = server.url();
  s.programFolder = folder;
  s.executableName = QStringLiteral("zev-radazivi");
  s.pid = pid;
  s.publicKey = vendor.pk;
  s.startScript = startDetachedScript;
  return s;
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
    // A file of the user's that happens to have the backup's old name is none of the swap's.
    const QString mine = folder + QStringLiteral("/zev-radazivi.backup");
    writeProgram(mine, "the user's own");
    const int64_t oldPid = orphanSleeping("1");
    ASSERT_GT(oldPid, 0);
    test::TestHttpServer server;
    test::TestRuntime rt;
    rt.scripted.answer(MsgResult::Yes);
    FrmAutoUpdate f(rt, offer(server, vendor, probe, folder, oldPid));
    qputenv("ZEV_PROBE_OLD_PID", QByteArray::number(qlonglong(oldPid)));
    ASSERT_EQ(f.Form_Load(), UpdateOutcome::Exit);
    qunsetenv("ZEV_PROBE_OLD_PID");

    const QString started = folder + QStringLiteral("/started");
    const QByteArray expected = newFails ? QByteArray("old\n") : QByteArray("new backup=yes\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return readAll(started) == expected; }, 30000))
        << readAll(started).constData();
    // The script ends by removing the backup, or putting it back, and the download's folder.
    const auto rest = [&] {
      return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return rest().size() == (newFails ? 4 : 3); }, 15000))
        << rest().join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(readAll(installed), newFails ? oldProgram : probe);
    EXPECT_TRUE(QFileInfo(installed).permissions() & QFileDevice::ExeOwner);
    EXPECT_EQ(readAll(mine), QByteArray("the user's own"));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/DeleteOLD.bat")));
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
  ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("dl")));
  const QString newFile = dir.filePath(QStringLiteral("dl/ZEV ShredderNEW.exe"));
  writeProgram(newFile, "#!/bin/sh\necho new > started\n");
  QFile f(script);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(FrmAutoUpdate::swapScript(QStringLiteral("dl"), QStringLiteral("ZEV ShredderNEW.exe"),
                                    QStringLiteral("app"), zombie, idOf(dir.path()), idOf(newFile)));
  f.close();

  QProcess sh;
  sh.setWorkingDirectory(dir.path());
  sh.start(QStringLiteral("/bin/sh"), {script});
  // Well inside the 30 s the script would wait for a process that is still running.
  EXPECT_TRUE(sh.waitForFinished(10000));
  ::waitpid(zombie, nullptr, 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo(dir.filePath(QStringLiteral("started"))).size() > 0; }));
  EXPECT_FALSE(QFileInfo::exists(script));
  EXPECT_FALSE(QFileInfo::exists(newFile));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(dir.filePath(QStringLiteral("dl"))); }));
}

TEST(ExecutableSwap, AFileSwappedAfterTheCheckIsNotInstalled) {
  // Whatever takes the verified file's place in the download's folder before the swap (the
  // same device and inode or nothing) stays where it is; the old program starts as it was.
  const QByteArray probe = readAll(QStringLiteral(ZEV_UPDATE_PROBE));
  ASSERT_FALSE(probe.isEmpty());
  test::SigningKey vendor;
  QTemporaryDir folder;
  const QString installed = folder.filePath(QStringLiteral("zev-radazivi"));
  const QByteArray oldProgram = "#!/bin/sh\necho old > started\n";
  writeProgram(installed, oldProgram);
  test::TestHttpServer server;
  test::TestRuntime rt;
  rt.scripted.answer(MsgResult::Yes);
  UpdateSettings s = offer(server, vendor, probe, folder.path(), endedProcess());
  QString download;
  s.startScript = [&](const ScriptStart& script) {
    const QString swapped = download + QStringLiteral(".swapped");
    writeProgram(swapped, "#!/bin/sh\necho swapped > started\n");
    EXPECT_EQ(::rename(QFile::encodeName(swapped).constData(), QFile::encodeName(download).constData()), 0);
    return startDetachedScript(script);
  };
  FrmAutoUpdate f(rt, s);
  rt.scripted.onShow = [&](const ShownBox& b) {
    if (b.title == QLatin1String("Update Complete")) download = f.downloadPath();
  };
  ASSERT_EQ(f.Form_Load(), UpdateOutcome::Exit);

  const QString started = folder.filePath(QStringLiteral("started"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !readAll(started).isEmpty(); }, 30000));
  EXPECT_EQ(readAll(started), QByteArray("old\n"));
  EXPECT_EQ(readAll(installed), oldProgram);
  EXPECT_TRUE(QFileInfo::exists(download));  // left where it was put, not installed
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return !QFileInfo::exists(folder.filePath(QStringLiteral("DeleteOLD.bat"))); }));
}

// Makes `folder` refuse new names from a shell (root, whom modes do not stop: immutable,
// which also holds for a process already inside it; a user: no write bits), and undoes
// it when it goes.
struct ReadOnlyFromShell {
  QByteArray folder;
  ~ReadOnlyFromShell() {
    if (::geteuid() == 0) {
      const posix::Fd fd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      int flags = 0;
      if (fd && ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL)) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags);
      }
    }
    ::chmod(folder.constData(), 0755);
  }
  QByteArray command() const { return (::geteuid() == 0 ? "chattr +i '" : "chmod a-w '") + folder + "'"; }
};

TEST(ExecutableSwap, TheProgramStaysAtItsPathWhenTheSwapStopsAfterTheBackup) {
  // Between the backup and the rename the folder turns read-only, or the script is killed;
  // or no backup can be made (the disk is full): the original program is still there and
  // starts by its path.
  enum Stop { FolderReadOnly, ScriptKilled, DiskFull };
  for (Stop stop : {FolderReadOnly, ScriptKilled, DiskFull}) {
    SCOPED_TRACE(stop == FolderReadOnly ? "folder read-only"
                 : stop == ScriptKilled ? "script killed"
                                        : "disk full");
    QTemporaryDir tmp;
    const QString folder = tmp.filePath(QStringLiteral("program folder"));
    const QString downloads = folder + QStringLiteral("/.zev-update-test01");
    ASSERT_TRUE(QDir().mkpath(downloads));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    const QString installed = folder + QStringLiteral("/zev-radazivi");
    const QByteArray oldProgram = "#!/bin/sh\necho old\n";
    writeProgram(installed, oldProgram);
    const QString newFile = downloads + QStringLiteral("/ZEV ShredderNEW.exe");
    writeProgram(newFile, "#!/bin/sh\necho new\n");
    const QString script = folder + QStringLiteral("/DeleteOLD.bat");
    {
      QFile f(script);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(FrmAutoUpdate::swapScript(QStringLiteral(".zev-update-test01"),
                                        QStringLiteral("ZEV ShredderNEW.exe"), QStringLiteral("zev-radazivi"),
                                        endedProcess(), idOf(folder), idOf(newFile)));
    }
    // The script's "ln" makes the backup, then stops the swap there.
    ReadOnlyFromShell readOnly{QFile::encodeName(folder)};
    const QString bin = tmp.filePath(QStringLiteral("bin"));
    const QString stopped = tmp.filePath(QStringLiteral("stopped"));
    const QString why = tmp.filePath(QStringLiteral("why"));
    ASSERT_TRUE(QDir().mkpath(bin));
    QProcess which;
    which.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("command -v ln")});
    ASSERT_TRUE(which.waitForFinished());
    const QByteArray ln = which.readAllStandardOutput().trimmed();
    ASSERT_FALSE(ln.isEmpty());
    const QByteArray touch = "touch '" + QFile::encodeName(stopped) + "'";
    if (stop == DiskFull) {
      writeProgram(bin + QStringLiteral("/ln"), "#!/bin/sh\necho 'No space left on device' >&2; exit 1\n");
      writeProgram(bin + QStringLiteral("/cp"),
                   "#!/bin/sh\n" + touch + "\necho 'No space left on device' >&2; exit 1\n");
    } else {
      writeProgram(bin + QStringLiteral("/ln"),
                   "#!/bin/sh\n" + ln + " \"$@\" || exit\n" +
                       (stop == FolderReadOnly
                            ? readOnly.command() + " 2>'" + QFile::encodeName(why) + "' && " + touch + "\n"
                            : touch + " && kill -9 $PPID\n"));
    }
    QProcess sh;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    sh.setProcessEnvironment(env);
    sh.setWorkingDirectory(folder);
    sh.start(QStringLiteral("/bin/sh"), {script});
    ASSERT_TRUE(sh.waitForFinished(30000));
    if (!QFileInfo::exists(stopped)) {
      std::printf("skipped: the folder could not be made read-only: %s\n", readAll(why).constData());
      continue;
    }
    EXPECT_EQ(QFileInfo::exists(downloads + QStringLiteral("/zev-radazivi.backup")), stop == ScriptKilled);
    EXPECT_EQ(readAll(installed), oldProgram);
    QProcess old;
    old.start(installed, {});
    ASSERT_TRUE(old.waitForFinished(10000));
    EXPECT_EQ(old.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(old.exitCode(), 0);
    EXPECT_EQ(old.readAllStandardOutput(), QByteArray("old\n"));
    if (stop == FolderReadOnly) {
      // The swap gave up: the download and the backup went with it.
      EXPECT_FALSE(QFileInfo::exists(newFile));
    } else if (stop == DiskFull) {
      // The download, its folder and the script went.
      EXPECT_FALSE(QFileInfo::exists(downloads));
      EXPECT_FALSE(QFileInfo::exists(script));
    } else {
      // Killed, it left its folder: the next start removes it, the program stays.
      EXPECT_EQ(readAll(newFile), QByteArray("#!/bin/sh\necho new\n"));  // not moved in
      removeUpdateLeftovers(folder, QStringLiteral("zev-radazivi"));
      EXPECT_FALSE(QFileInfo::exists(downloads));
      EXPECT_EQ(readAll(installed), oldProgram);
    }
  }
}

TEST(ExecutableSwap, TheSwapActsOnTheFolderItChecked) {
  // During the download the program's folder is moved aside and another one put at its
  // path, as whoever could write to the folder above could do: the update goes into the
  // folder that was checked, and nothing in the other one is run or changed.
  const QByteArray probe = readAll(QStringLiteral(ZEV_UPDATE_PROBE));
  ASSERT_GT(probe.size(), 2048);
  test::SigningKey vendor;
  QTemporaryDir tmp;
  const QString folder = tmp.filePath(QStringLiteral("program"));
  const QString moved = tmp.filePath(QStringLiteral("moved"));
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
  writeProgram(folder + QStringLiteral("/zev-radazivi"), "#!/bin/sh\necho old > started\n");
  const QByteArray decoy = "#!/bin/sh\necho decoy > started\n";
  test::TestHttpServer server;
  test::TestRuntime rt;
  rt.scripted.answer(MsgResult::Yes);
  FrmAutoUpdate f(rt, offer(server, vendor, probe, folder, endedProcess()));
  bool swapped = false;
  rt.events().hook = [&] {
    if (f.lBytesDone != 1024 || swapped) return;
    swapped = true;
    ASSERT_EQ(::rename(QFile::encodeName(folder).constData(), QFile::encodeName(moved).constData()), 0);
    ASSERT_TRUE(QDir().mkpath(folder));
    writeProgram(folder + QStringLiteral("/zev-radazivi"), decoy);
  };
  ASSERT_EQ(f.Form_Load(), UpdateOutcome::Exit);
  ASSERT_TRUE(swapped);

  const QString started = moved + QStringLiteral("/started");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !readAll(started).isEmpty(); }, 30000));
  EXPECT_EQ(readAll(started), QByteArray("new backup=yes\n"));
  EXPECT_EQ(readAll(moved + QStringLiteral("/zev-radazivi")), probe);
  EXPECT_EQ(readAll(folder + QStringLiteral("/zev-radazivi")), decoy);
  EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList{QStringLiteral("zev-radazivi")});
}

TEST(UpdateStop, AStopSignalBeforeTheHandOverLeavesOnlyTheProgram) {
  // The process is ended by SIGTERM at the "Update Complete" box (the download verified)
  // and while the swap script is being started: the download, its folder and the script go.
  const QByteArray probe = readAll(QStringLiteral(ZEV_UPDATE_PROBE));
  test::SigningKey vendor;
  for (const char* at : {"complete", "handover"}) {
    SCOPED_TRACE(at);
    QTemporaryDir folder;
    writeProgram(folder.filePath(QStringLiteral("zev-radazivi")), "#!/bin/sh\necho old\n");
    test::TestHttpServer server;
    offer(server, vendor, probe, folder.path(), 1);
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZEV_UPDATE_STOP_AT"), QString::fromLatin1(at));
    env.insert(QStringLiteral("ZEV_UPDATE_STOP_SERVER"), server.url());
    env.insert(QStringLiteral("ZEV_UPDATE_STOP_FOLDER"), folder.path());
    env.insert(QStringLiteral("ZEV_UPDATE_STOP_KEY"), QString::fromLatin1(vendor.pk.toHex()));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=UpdateStopChild.*")});
    QByteArray out;
    // The server here answers from this event loop while the child downloads.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          out += child.readAll();
          return out.contains("READY") || child.state() == QProcess::NotRunning;
        },
        60000));
    ASSERT_TRUE(out.contains("READY")) << out.constData();
    const QStringList before =
        QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    EXPECT_EQ(before.size(), QLatin1String(at) == QLatin1String("handover") ? 3 : 2)
        << before.join(QLatin1Char(' ')).toStdString();
    ::kill(pid_t(child.processId()), SIGTERM);
    ASSERT_TRUE(child.waitForFinished(10000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit) << "ended by the signal itself";
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("zev-radazivi")});
  }
}

TEST(UpdateStopChild, WaitsForTheSignalWhereTold) {
  const QByteArray at = qgetenv("ZEV_UPDATE_STOP_AT");
  if (at.isEmpty()) GTEST_SKIP() << "runs only as the child of UpdateStop";
  StopSignals::instance().install();
  StopSignals::instance().setEndAtOnce(true);  // start-up, as in the program
  auto waitHere = [] {
    std::printf("READY\n");
    std::fflush(stdout);
    for (;;) ::pause();
  };
  UpdateSettings s;
  s.server = qEnvironmentVariable("ZEV_UPDATE_STOP_SERVER");
  s.programFolder = qEnvironmentVariable("ZEV_UPDATE_STOP_FOLDER");
  s.executableName = QStringLiteral("zev-radazivi");
  s.publicKey = QByteArray::fromHex(qgetenv("ZEV_UPDATE_STOP_KEY"));
  s.startScript = [&](const ScriptStart&) {
    if (at == "handover") waitHere();
    return false;
  };
  test::TestRuntime rt;
  rt.scripted.answer(MsgResult::Yes);
  rt.scripted.onShow = [&](const ShownBox& b) {
    if (at == "complete" && b.title == QLatin1String("Update Complete")) waitHere();
  };
  FrmAutoUpdate(rt, s).Form_Load();
  ADD_FAILURE() << "not stopped: " << rt.scripted.last().text.toStdString();
}

}  // namespace
}  // namespace zev
