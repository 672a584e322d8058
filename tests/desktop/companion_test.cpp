// The companion when no instance of the user's runs, and when someone else listens.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <memory>
#include <vector>

#include "desktop/handover_fixture.h"
#include "support/churn.h"
#include "support/foreign_peer.h"
#include "support/sanitized.h"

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

// The programs started for this test: its executable, with the test's runtime folder.
std::vector<pid_t> programsOf(const QTemporaryDir& tmp) {
  const QByteArray mark = "XDG_RUNTIME_DIR=" + QFile::encodeName(tmp.filePath(QStringLiteral("run"))) + '\0';
  std::vector<pid_t> found;
  for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool number = false;
    const pid_t p = pid_t(pid.toInt(&number));
    if (!number ||
        QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() != QStringLiteral(ZEV_PROGRAM))
      continue;
    QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
    if (environ.open(QIODevice::ReadOnly) && ('\0' + environ.readAll()).contains('\0' + mark))
      found.push_back(p);
  }
  return found;
}

// A folder with a copy of the companion and, beside it, `program` as zev-radazivi.
QString binWith(const QTemporaryDir& tmp, const QByteArray& program) {
  const QString bin = tmp.filePath(QStringLiteral("bin"));
  QDir().mkpath(bin);
  EXPECT_TRUE(QFile::copy(QStringLiteral(ZEV_SEND_PROGRAM), bin + QStringLiteral("/zev-radazivi-send")));
  if (!program.isEmpty()) {
    QFile p(bin + QStringLiteral("/zev-radazivi"));
    EXPECT_TRUE(p.open(QIODevice::WriteOnly));
    p.write(program);
    p.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  return bin + QStringLiteral("/zev-radazivi-send");
}

bool gone(pid_t pid, int waitMs) {
  for (int waited = 0; waited < waitMs; waited += 50) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    QThread::msleep(50);
  }
  return false;
}

// Once the starts that handed over have ended, one program of the test runs; it is
// ended (as every other one found).
void expectOneProgramThenEndIt(const QTemporaryDir& tmp) {
  std::vector<pid_t> programs = programsOf(tmp);
  for (int waited = 0; programs.size() > 1 && waited < 10000; waited += 100) {
    QThread::msleep(100);
    programs = programsOf(tmp);
  }
  EXPECT_EQ(programs.size(), 1u);
  for (const pid_t pid : programs) {
    ::kill(pid, SIGTERM);
    EXPECT_TRUE(gone(pid, 10000));
  }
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
    const test::Run r =
        test::runServing(binWith(tmp, c.program), {QStringLiteral("/x")}, QString(), isolated(tmp));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(c.message)) << r.err.toStdString();
  }
}

// The program it started is still busy with its start (here: held until the test lets
// it go, as a question of the update check would hold it): the companion waits for as
// long as that program lives, and hands over once it listens.
TEST(Companion, WaitsForASlowStartForAsLongAsTheProgramLives) {
  QTemporaryDir tmp;
  const QString go = tmp.filePath(QStringLiteral("go"));
  const QString companion = binWith(tmp, "#!/bin/sh\nwhile [ ! -e '" + QFile::encodeName(go) +
                                             "' ]; do sleep 0.1; done\nexec '" ZEV_PROGRAM "' \"$@\"\n");
  QProcess p;
  p.setProcessEnvironment(isolated(tmp));
  p.start(companion, {test::makeFile(tmp, QStringLiteral("slow"))});
  ASSERT_TRUE(p.waitForStarted(5000));
  EXPECT_FALSE(p.waitForFinished(4000)) << p.readAllStandardError().toStdString();
  QFile(go).open(QIODevice::WriteOnly);
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  expectOneProgramThenEndIt(tmp);
}

// Starts at the same moment with no program running: every companion starts one, one
// of them runs on and the others hand over to it and end before they listen for paths,
// so every receipt came from the one program that is left.
TEST(Companion, TenAtOnceLeaveOneProgramThatTookEveryPath) {
  QTemporaryDir tmp;
  const QProcessEnvironment env = isolated(tmp);
  std::vector<std::unique_ptr<QProcess>> companions;
  for (int i = 0; i < 10; ++i) {
    companions.push_back(std::make_unique<QProcess>());
    companions.back()->setProcessEnvironment(env);
    companions.back()->start(QStringLiteral(ZEV_SEND_PROGRAM),
                             {test::makeFile(tmp, QStringLiteral("f%1").arg(i))});
  }
  for (const auto& c : companions) {
    ASSERT_TRUE(c->waitForFinished(60000));
    EXPECT_EQ(c->exitCode(), 0) << c->readAllStandardError().toStdString();
  }
  expectOneProgramThenEndIt(tmp);
}

// What the program reports of its bin (ZEV_TEST_BIN_REPORT): the paths of its rows.
QStringList reportedBin(const QString& report) {
  QFile f(report);
  if (!f.open(QIODevice::ReadOnly)) return {};
  QStringList paths;
  for (const QByteArray& p : f.readAll().split('\0'))
    if (!p.isEmpty()) paths << QFile::decodeName(p);
  paths.sort();
  return paths;
}

// The bin as reported once it holds `expected` (sorted), or after 10 s: a request that
// came while the bin was busy is added right after.
QStringList settledBin(const QString& report, const QStringList& expected) {
  QStringList inBin = reportedBin(report);
  for (int waited = 0; inBin != expected && waited < 10000; waited += 100) {
    QThread::msleep(100);
    inBin = reportedBin(report);
  }
  return inBin;
}

// The lost hand-overs were rare (a few in a hundred rounds): as many rounds as fit in
// about a minute and a half, each with 30 companions started at once and no program
// running. Every companion reports success only when the one program left has its paths
// in its bin.
TEST(CompanionStress, ThirtyAtOnceRepeatedLeaveOneProgramWithEveryFileInItsBin) {
  QElapsedTimer clock;
  clock.start();
  int rounds = 0;
  while ((clock.elapsed() < 90000 || rounds < 5) && rounds < 100 && !HasFailure()) {
    ++rounds;
    SCOPED_TRACE(rounds);
    QTemporaryDir tmp;
    QProcessEnvironment env = isolated(tmp);
    const QString report = tmp.filePath(QStringLiteral("bin-report"));
    env.insert(QStringLiteral("ZEV_TEST_BIN_REPORT"), report);
    QStringList files;
    std::vector<std::unique_ptr<QProcess>> companions;
    for (int i = 0; i < 30; ++i) {
      const QStringList two{test::makeFile(tmp, QStringLiteral("f/a%1").arg(i)),
                            test::makeFile(tmp, QStringLiteral("f/b%1").arg(i))};
      files << two;
      companions.push_back(std::make_unique<QProcess>());
      companions.back()->setProcessEnvironment(env);
      companions.back()->setProcessChannelMode(QProcess::ForwardedOutputChannel);
      companions.back()->start(QStringLiteral(ZEV_SEND_PROGRAM), two);
    }
    files.sort();
    for (const auto& c : companions) {
      ASSERT_TRUE(c->waitForFinished(60000));
      EXPECT_EQ(c->exitCode(), 0) << c->readAllStandardError().toStdString();
    }
    EXPECT_EQ(settledBin(report, files), files);
    expectOneProgramThenEndIt(tmp);
  }
  std::printf("%d rounds of 30 companions at once\n", rounds);
}

// The resident memory of process `pid` in KiB (VmRSS); -1 when it cannot be read.
qint64 residentKiB(pid_t pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
  return -1;
}

// A process of the user's own opens connections to both of the program's sockets as
// fast as they are taken, 300,000 to the hand-over socket, and closes them, holding a
// few hundred open without a word: a hand-over made meanwhile and one made after go
// through, and the program's memory is back within a few MB of what it was before.
TEST(CompanionStress, AChurnOfConnectionsPushesNoHandOverOutAndLeavesTheMemoryAsItWas) {
  QTemporaryDir tmp;
  QProcessEnvironment env = isolated(tmp);
  const QString report = tmp.filePath(QStringLiteral("bin-report"));
  env.insert(QStringLiteral("ZEV_TEST_BIN_REPORT"), report);
  const auto send = [&](const QString& file) {
    QProcess c;
    c.setProcessEnvironment(env);
    c.start(QStringLiteral(ZEV_SEND_PROGRAM), {file});
    EXPECT_TRUE(c.waitForFinished(180000));
    EXPECT_EQ(c.exitCode(), 0) << c.readAllStandardError().toStdString();
  };
  QStringList files{test::makeFile(tmp, QStringLiteral("before")),
                    test::makeFile(tmp, QStringLiteral("during")),
                    test::makeFile(tmp, QStringLiteral("after"))};
  send(files[0]);  // starts the program
  const std::vector<pid_t> programs = programsOf(tmp);
  ASSERT_EQ(programs.size(), 1u);
  const qint64 before = residentKiB(programs[0]);
  long churned = 0;
  {
    test::Churn handOvers(QFile::encodeName(tmp.filePath(QStringLiteral("run/zev-radazivi-send.socket"))),
                          300000, 200);
    test::Churn starts(QFile::encodeName(tmp.filePath(QStringLiteral("run/zev-radazivi.socket"))), 100000,
                       200);
    while (handOvers.connected() < 50000 && !handOvers.done()) QThread::msleep(50);
    send(files[1]);
    while (!handOvers.done() || !starts.done()) QThread::msleep(50);
    churned = handOvers.connected() + starts.connected();
  }
  send(files[2]);
  const qint64 after = residentKiB(programs[0]);
  std::printf("%ld connections; the program's memory: %lld KiB before, %lld KiB after\n", churned,
              static_cast<long long>(before), static_cast<long long>(after));
  EXPECT_GE(churned, 350000) << "the connections were taken";
#ifndef ZEV_SANITIZED
  EXPECT_LT(after - before, 16 * 1024) << "memory that stayed after the connections had gone";
#endif
  files.sort();
  EXPECT_EQ(settledBin(report, files), files);
  expectOneProgramThenEndIt(tmp);
}

// A caller that reads the companion's output has it once the companion has ended,
// while the program the companion started runs on.
TEST(Companion, ACallerReadingItsOutputIsNotHeldByTheProgramItStarted) {
  QTemporaryDir tmp;
  QProcess caller;
  caller.setProcessEnvironment(isolated(tmp));
  // Run from a folder of the caller's (as a file manager's script is): the program it
  // starts does not stay in it either.
  const QString folder = tmp.filePath(QStringLiteral("chosen"));
  QDir().mkpath(folder);
  caller.setWorkingDirectory(folder);
  caller.start(QStringLiteral("/bin/sh"),
               {QStringLiteral("-c"), QStringLiteral("out=$(\"$0\" \"$1\" 2>&1); echo \"$? [$out]\""),
                QStringLiteral(ZEV_SEND_PROGRAM), test::makeFile(tmp, QStringLiteral("f"))});
  EXPECT_TRUE(caller.waitForFinished(60000)) << "the caller waits for the program to end";
  EXPECT_EQ(caller.readAllStandardOutput(), QByteArray("0 []\n"));
  for (const pid_t pid : programsOf(tmp))
    EXPECT_EQ(QFile::symLinkTarget(QStringLiteral("/proc/%1/cwd").arg(pid)),
              tmp.filePath(QStringLiteral("home")));
  expectOneProgramThenEndIt(tmp);
}

// A package upgrade replaces the companion's file while it runs: it still starts the
// program beside the path it was started from. The test stops it at its start, before
// it has run a step, and replaces the file then.
TEST(Companion, FindsTheProgramAfterItsOwnFileWasReplaced) {
  QTemporaryDir tmp;
  const QString started = tmp.filePath(QStringLiteral("started"));
  const QString companion =
      binWith(tmp, "#!/bin/sh\necho \"$0 $*\" > '" + QFile::encodeName(started) + "'\n");
  const QByteArray path = QFile::encodeName(companion);
  QList<QByteArray> envText;
  for (const QString& kv : isolated(tmp).toStringList()) envText << kv.toLocal8Bit();
  std::vector<char*> envp;
  for (QByteArray& kv : envText) envp.push_back(kv.data());
  envp.push_back(nullptr);
  char arg[] = "/x";
  char* argv[] = {const_cast<char*>(path.constData()), arg, nullptr};

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSTOPPED(status)) << "stopped at its start";
  const QString fresh = companion + QStringLiteral(".new");
  ASSERT_TRUE(QFile::copy(QStringLiteral(ZEV_SEND_PROGRAM), fresh));
  ASSERT_EQ(::rename(QFile::encodeName(fresh).constData(), path.constData()), 0);
  ASSERT_EQ(::ptrace(PTRACE_DETACH, pid, nullptr, nullptr), 0);
  ASSERT_EQ(test::waitForChild(pid, 30000), 1) << "the stand-in program ends without taking the paths";
  QFile note(started);
  ASSERT_TRUE(note.open(QIODevice::ReadOnly)) << "the program beside it was started";
  EXPECT_EQ(note.readAll(), QFileInfo(companion).path().toLocal8Bit() + "/zev-radazivi /hide\n");
}

// What is not sent is told where a file-manager user looks: a message box on the
// screen, which waits for the user; standard error names the same lines.
TEST(Companion, WhatIsNotSentIsShownOnTheScreen) {
  const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
  const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
  if (xvfb.isEmpty() || xdotool.isEmpty()) GTEST_SKIP() << "needs Xvfb and xdotool (scripts/packages.txt)";
  QProcess server;
  server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                      QStringLiteral("0"), QStringLiteral("800x600x24"), QStringLiteral("-nolisten"),
                      QStringLiteral("tcp")});
  struct Stop {
    QProcess& p;
    ~Stop() {
      p.kill();
      p.waitForFinished();
    }
  } stop{server};
  while (!server.canReadLine() && server.waitForReadyRead(10000)) {
  }
  const QString display = QStringLiteral(":") + QString::fromLatin1(server.readLine()).trimmed();
  if (display == QStringLiteral(":")) GTEST_SKIP() << "no X server could start";
  auto x = [&](const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    p.setProcessEnvironment(env);
    p.start(xdotool, args);
    p.waitForFinished(10000);
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
  };

  QTemporaryDir tmp;
  QProcessEnvironment env = isolated(tmp);
  env.remove(QStringLiteral("QT_QPA_PLATFORM"));
  env.insert(QStringLiteral("DISPLAY"), display);
  QProcess companion;
  companion.setProcessEnvironment(env);
  companion.start(QStringLiteral(ZEV_SEND_PROGRAM), {QStringLiteral("/a;b"), QStringLiteral("/c\"d")});
  ASSERT_TRUE(companion.waitForStarted(5000));
  QString box;
  for (int i = 0; i < 100 && box.isEmpty(); ++i) {
    box = x({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
             QStringLiteral("^ZEV Radazivi$")});
    if (box.isEmpty()) QThread::msleep(100);
  }
  ASSERT_FALSE(box.isEmpty()) << "no message box on the screen";
  EXPECT_FALSE(companion.waitForFinished(500)) << "the box waits for the user";
  x({QStringLiteral("key"), QStringLiteral("--window"), box.section(QLatin1Char('\n'), 0, 0),
     QStringLiteral("Return")});
  ASSERT_TRUE(companion.waitForFinished(10000));
  EXPECT_EQ(companion.exitCode(), 1);
  const QByteArray err = companion.readAllStandardError();
  EXPECT_TRUE(err.contains("its name contains \";\": /a;b")) << err.toStdString();
  EXPECT_TRUE(err.contains("its name contains a double quote: /c\"d")) << err.toStdString();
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
