// Exit orders during a run: the title bar's "Close" asks the run's own question and ends
// only after the run has stopped; stop signals end a run, a wipe and the update check
// of real processes (the program itself, or this test program run again as a driver).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "app/app_fixture.h"
#include "app/frm_main.h"
#include "app/run_state.h"
#include "bin/bin_page.h"
#include "controls/flex_grid.h"
#include "engine/mod_shred.h"
#include "freespace/free_space_page.h"
#include "platform/stop_signals.h"
#include "support/http_server.h"
#include "support/loop_mount.h"
#include "update/frm_auto_update.h"

namespace zev {
namespace {

// The question text shown twice in the Close test and once in the wipe test.
const QString kCancelQuestion = QStringLiteral("Are you sure you wish to cancel?");

// EXPECT rather than ASSERT, because the helper returns a value; it hands back the path so the
// call can be nested in another call.
QString makeFile(const QString& path, qint64 size) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QByteArray(size, 'x'));
  return path;
}

// Hidden and system entries are counted too, so dot-files left behind would show up.
QStringList filesIn(const QString& folder) {
  return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// Fills the bin with one file and sets the number of writes.
void fillBin(AppContext& ctx, const QString& file, const char* writes) {
  BinPage* bin = ctx.frmMain().bin();
  // The yield interval is set to 0 so the run yields to events without waiting, and the tests'
  // hooks run often during it.
  bin->modShred().lineYield().setInterval(0);
  bin->AddPathToBin(file);
  // The total is taken after the file is added and before the number of writes is set.
  bin->TotalBytes();
  bin->txtNo_file->setText(QString::fromLatin1(writes));
}

TEST(ExitOrder, CloseDuringARunAsksItsQuestionAndEndsOnlyAfterTheRunStopped) {
  test::TestApp app;
  AppContext& ctx = app.ctx;
  QTemporaryDir tmp;
  fillBin(ctx, makeFile(tmp.filePath(QStringLiteral("secret")), 20000), "10000");
  FrmMain& m = ctx.frmMain();
  m.show();
  BinPage* bin = m.bin();

  app.dialogs.answer(MsgResult::Yes);  // Proceed?
  app.dialogs.answer(MsgResult::No);   // the first "CANCEL?": the run goes on
  app.dialogs.answer(MsgResult::Yes);  // the second: the run stops, then the program ends
  int closes = 0;
  int yieldsAfterNo = 0;
  bool exitedDuringRun = false;
  bool nested = false;
  // Runs at each yield of the run. Calls are skipped while nested, when no run is going, or while
  // the byte label still reads "0". The first useful call triggers Close number 1, which is
  // answered No; after 50 more yields Close number 2 follows, answered Yes.
  ctx.events().hook = [&] {
    // Latches true if the exit flag is ever seen while the run is still going; the test expects
    // that never to happen.
    exitedDuringRun = exitedDuringRun || (ctx.g.gExiting && bin->runGoing());
    if (nested || !bin->runGoing() || bin->lblBytes_file->text() == QLatin1String("0")) return;
    if (closes == 1) ++yieldsAfterNo;
    if (closes == 0 || (closes == 1 && yieldsAfterNo == 50)) {
      // The flag stops the hook from acting again if it is reached from inside lblExit_Click.
      nested = true;
      ++closes;
      m.lblExit_Click();
      nested = false;
    }
  };
  // The click returns only when the run has ended, and the hook drives both Close orders from
  // inside it.
  bin->cmdShred_file->click();
  // The hook is cleared so later event loops, such as qWaitFor, don't call a lambda whose captured
  // state matters no more.
  ctx.events().hook = nullptr;

  ASSERT_EQ(closes, 2);
  EXPECT_GE(yieldsAfterNo, 50) << "No kept the run and the program going";
  QStringList texts;
  for (const ShownBox& b : app.dialogs.shown()) texts << b.text;
  // Expected order: the Proceed question, the No-answered cancel question, the Yes-answered one,
  // then Operation Canceled.
  EXPECT_EQ(texts,
            (QStringList{QStringLiteral("Are you sure you wish to Shred this data?  There will be no chance "
                                        "of recovery."),
                         kCancelQuestion, kCancelQuestion, QStringLiteral("Operation Canceled!")}));
  EXPECT_EQ(app.dialogs.shown()[1].title, QStringLiteral("CANCEL?"));
  // The run has ended; the exit order follows from the event loop.
  EXPECT_TRUE(QTest::qWaitFor([&] { return ctx.g.gExiting; }, 5000));
  EXPECT_FALSE(exitedDuringRun);
  EXPECT_FALSE(ctx.frmMainLoaded()) << "the exit order unloaded the main window";
  EXPECT_FALSE(ctx.exitPending());
  // Cancelling leaves the overwritten file in place; only the run stops.
  EXPECT_EQ(filesIn(tmp.path()).size(), 1) << "overwritten files stay";
}

TEST(ExitOrder, CloseDuringAWipeCleansUpBeforeTheProgramEnds) {
  test::LoopMount mount(QStringLiteral("ext4"), 64);
  // Skipped rather than failed where no loop mount can be made.
  if (!mount.ok()) GTEST_SKIP() << "needs a loop-mounted file system: " << mount.reason().toStdString();
  test::TestApp app;
  AppContext& ctx = app.ctx;
  FrmMain& m = ctx.frmMain();
  FreeSpacePage* fs = m.freeSpace();
  // Row 0 is the header; column 7, which has width 0 in GridsAreSetUp, holds the mount point, and
  // the matching row is selected.
  for (int64_t r = 1; r < fs->fgDrives->rows(); ++r)
    if (fs->fgDrives->textMatrix(r, 7) == mount.mountPoint()) fs->fgDrives->setRow(r);
  // Fails the test if no drive row matched the mount point.
  ASSERT_EQ(fs->fgDrives->textMatrix(fs->fgDrives->row(), 7), mount.mountPoint());
  fs->txtNo->setText(QStringLiteral("10000"));
  app.dialogs.answer(MsgResult::Yes);  // Proceed?
  app.dialogs.answer(MsgResult::Yes);  // CANCEL?
  bool closed = false;
  bool exitedDuringWipe = false;
  QStringList filesAtClose;
  // Acts only once, as soon as a wipe file is open. It records the files in /Temp at that moment
  // so the test can show that they existed and were later removed.
  ctx.events().hook = [&] {
    exitedDuringWipe = exitedDuringWipe || (ctx.g.gExiting && fs->wipeRunning());
    if (closed || !fs->wipeFileOpen()) return;
    closed = true;
    filesAtClose = filesIn(mount.mountPoint() + QStringLiteral("/Temp"));
    m.lblExit_Click();
  };
  fs->cmdShred->click();
  ctx.events().hook = nullptr;

  ASSERT_TRUE(closed);
  EXPECT_FALSE(filesAtClose.isEmpty());
  // The wipe has ended; the page goes with the main window once the exit order runs.
  EXPECT_FALSE(fs->wipeFileOpen());
  QStringList texts;
  for (const ShownBox& b : app.dialogs.shown()) texts << b.text;
  // Exactly three boxes: Proceed, the cancel question and Operation Canceled.
  ASSERT_EQ(texts.size(), 3);
  EXPECT_EQ(texts[1], kCancelQuestion);
  EXPECT_EQ(texts[2], QStringLiteral("Operation Canceled!"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return ctx.g.gExiting; }, 5000));
  EXPECT_FALSE(exitedDuringWipe);
  // Every wipe file must be gone from /Temp by the time the program exits.
  EXPECT_TRUE(filesIn(mount.mountPoint() + QStringLiteral("/Temp")).isEmpty());
}

// With no run, requestExit carries out its order before returning, both before the main window
// exists and with the second argument false, and it shows no box.
TEST(ExitOrder, WithoutARunTheOrderIsCarriedOutAtOnce) {
  test::TestApp app;
  int orders = 0;
  app.ctx.requestExit([&] { ++orders; });
  EXPECT_EQ(orders, 1);
  app.ctx.frmMain();
  app.ctx.requestExit([&] { ++orders; }, false);
  EXPECT_EQ(orders, 2);
  EXPECT_TRUE(app.dialogs.shown().empty());
}

// ---------------------------------------------------------------------------------
// Processes told to stop.

// A child process that is this test program running one driver test.
struct Driver {
  // The child process, which is this same test program.
  QProcess p;
  // Output collected so far from the merged stdout and stderr.
  QByteArray out;
  // The child runs only the StopDriver tests, with ZEV_STOP_DRIVER set to the mode and the extra
  // variables added. Merged channels put RUNNING and the gtest summary in one stream.
  Driver(const char* mode, const QProcessEnvironment& extra) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZEV_STOP_DRIVER"), QString::fromLatin1(mode));
    for (const QString& k : extra.keys()) env.insert(k, extra.value(k));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=StopDriver.*")});
  }
  // A child still running when the test ends is killed and waited for, so no process outlives the
  // test.
  ~Driver() {
    if (p.state() != QProcess::NotRunning) {
      p.kill();
      p.waitForFinished();
    }
  }
  // Runs the event loop until the child prints `line` or ends; false when it did not print it.
  bool waitFor(const QByteArray& line, int ms) {
    // Each poll collects new output and stops early if the child has ended; the result is true
    // only if the line was seen.
    return QTest::qWaitFor(
               [&] {
                 out += p.readAll();
                 return out.contains(line) || p.state() == QProcess::NotRunning;
               },
               ms) &&
           out.contains(line);
  }
  // Runs the event loop until the child ends; false when it did not within `ms`.
  bool waitForEnd(int ms) {
    // A local loop ends on finished or on the timeout. It is skipped when the child has already
    // ended, because finished would not come again.
    QEventLoop loop;
    QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    if (p.state() != QProcess::NotRunning) loop.exec();
    out += p.readAll();
    return p.state() == QProcess::NotRunning;
  }
  // Sends SIGTERM straight to the child's pid, as a system stop request would.
  void stop() { ::kill(pid_t(p.processId()), SIGTERM); }
};

// Builds an environment only from the given pairs; Driver adds them on top of the system
// environment.
QProcessEnvironment envWith(std::initializer_list<std::pair<const char*, QString>> vars) {
  QProcessEnvironment e;
  for (const auto& [k, v] : vars) e.insert(QString::fromLatin1(k), v);
  return e;
}

// 1 << 20 is 1048576 bytes, so the run lasts long enough to be stopped partway.
TEST(StopSignal, DuringARunTheRunStopsAtItsNextCheckAndTheProgramEnds) {
  QTemporaryDir tmp;
  const QString file = makeFile(tmp.filePath(QStringLiteral("secret")), 1 << 20);
  Driver d("bin", envWith({{"ZEV_STOP_FILE", file}}));
  // RUNNING is printed by the driver only once the run is going and bytes are reported.
  ASSERT_TRUE(d.waitFor("RUNNING", 30000)) << d.out.constData();
  d.stop();
  ASSERT_TRUE(d.waitForEnd(20000)) << "the run went on after the stop signal";
  EXPECT_EQ(d.p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(d.p.exitCode(), 0) << d.out.constData();
  // The child's own gtest summary shows its checks after exec() all passed.
  EXPECT_TRUE(d.out.contains("[  PASSED  ] 1 test")) << d.out.constData();
  const QStringList left = filesIn(tmp.path());
  ASSERT_EQ(left.size(), 1) << "overwritten files stay";
  // The file keeps at least its original size: it was overwritten, not truncated or removed.
  EXPECT_GE(QFileInfo(tmp.filePath(left[0])).size(), 1 << 20);
}

TEST(StopSignal, DuringAWipeTheWipeFilesAreDeletedBeforeTheProgramEnds) {
  test::LoopMount m(QStringLiteral("ext4"), 64);
  if (!m.ok()) GTEST_SKIP() << "needs a loop-mounted file system: " << m.reason().toStdString();
  Driver d("wipe", envWith({{"ZEV_STOP_MOUNT", m.mountPoint()}}));
  ASSERT_TRUE(d.waitFor("RUNNING", 60000)) << d.out.constData();
  // A second signal during the clean-up changes nothing: the program ends once it is done.
  d.stop();
  d.stop();
  ASSERT_TRUE(d.waitForEnd(30000)) << "the wipe went on after the stop signal";
  EXPECT_EQ(d.p.exitCode(), 0) << d.out.constData();
  EXPECT_TRUE(d.out.contains("[  PASSED  ] 1 test")) << d.out.constData();
  // The wipe files were removed before the child ended.
  EXPECT_TRUE(filesIn(m.mountPoint() + QStringLiteral("/Temp")).isEmpty());
}

TEST(StopSignal, DuringTheUpdateCheckTheProgramEndsAtOnce) {
  // The program itself, started offscreen on a home of its own, waiting for a server
  // that never answers.
  test::TestHttpServer server;
  // The answer is held back for 120000 ms, longer than any wait below, so the update check is
  // still under way when the signal comes.
  server.route("/download/Radazivi/ifDisabled.txt", test::HttpRoute::of("").delayed(120000));
  QTemporaryDir home;
  // A private runtime folder with mode 0700, as XDG_RUNTIME_DIR requires.
  const QString runtime = home.filePath(QStringLiteral("run"));
  ASSERT_TRUE(QDir().mkpath(runtime));
  ::chmod(QFile::encodeName(runtime).constData(), 0700);
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("HOME"), home.path());
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
  env.insert(QStringLiteral("TMPDIR"), home.path());
  env.insert(QStringLiteral("ZEV_UPDATE_SERVER"), server.url());
  p.setProcessEnvironment(env);
  p.start(QStringLiteral(ZEV_PROGRAM), {});
  ASSERT_TRUE(p.waitForStarted());
  // The first request reaching the server shows the update check has started.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !server.requests().empty(); }, 30000));
  ::kill(pid_t(p.processId()), SIGTERM);
  QEventLoop loop;
  QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
  QTimer::singleShot(10000, &loop, &QEventLoop::quit);
  if (p.state() != QProcess::NotRunning) loop.exec();
  const bool ended = p.state() == QProcess::NotRunning;
  // The child is killed before the assertion so a failure leaves no stray process.
  if (!ended) p.kill();
  ASSERT_TRUE(ended) << "the stop signal was lost during the update check";
  // A crash exit status means the default action of SIGTERM ended the process, not a normal
  // return.
  EXPECT_EQ(p.exitStatus(), QProcess::CrashExit) << "ended by the signal itself";
}

TEST(StopSignal, DuringTheDownloadThePartialFileGoesWithTheProcess) {
  test::TestHttpServer server;
  server.text("/download/Radazivi/ifDisabled.txt", "");
  server.text("/download/Radazivi/newVersion.txt", "9");
  server.text("/download/Radazivi/updateText.txt", "Faster wipes.");
  // The download stalls partway, so the process is mid-download when it is stopped.
  server.route("/download/Radazivi/ZEV%20ShredderNEW.exe",
               test::HttpRoute::of(QByteArray(100000, 'x')).stallAfter(2000));
  QTemporaryDir folder;
  Driver d("download", envWith({{"ZEV_STOP_SERVER", server.url()}, {"ZEV_STOP_FOLDER", folder.path()}}));
  ASSERT_TRUE(d.waitFor("RUNNING", 30000)) << d.out.constData();
  // The download is written in a folder made for it; both go with the process.
  const auto entries = [&] {
    return QDir(folder.path())
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  };
  const QStringList made = entries();
  // Exactly one entry: the folder made for the download, which holds the partial file.
  ASSERT_EQ(made.size(), 1);
  ASSERT_TRUE(QFileInfo::exists(folder.filePath(made.first() + QStringLiteral("/ZEV ShredderNEW.exe"))));
  d.stop();
  ASSERT_TRUE(d.waitForEnd(10000));
  EXPECT_EQ(d.p.exitStatus(), QProcess::CrashExit) << "ended by the signal itself";
  // Both the folder and the partial file must be gone once the process has ended.
  EXPECT_TRUE(entries().isEmpty()) << entries().join(QLatin1Char(' ')).toStdString();
}

// ---------------------------------------------------------------------------------
// The drivers: run only as the child of the tests above.

void reportOnce(const std::function<bool()>& going) {
  // The timer belongs to the application object and fires every 5 ms. It prints RUNNING once, as
  // soon as going() holds, then deletes itself. The flush lets the parent's waitFor see the line
  // at once.
  auto* t = new QTimer(QCoreApplication::instance());
  QObject::connect(t, &QTimer::timeout, [t, going] {
    if (!going()) return;
    std::printf("RUNNING\n");
    std::fflush(stdout);
    t->deleteLater();
  });
  t->start(5);
}

TEST(StopDriver, RunsUntilStopped) {
  const QByteArray mode = qgetenv("ZEV_STOP_DRIVER");
  // In an ordinary test run the variable is unset, so the driver is skipped.
  if (mode.isEmpty()) GTEST_SKIP() << "runs only as the child of the StopSignal tests";
  test::TestApp app;
  AppContext& ctx = app.ctx;
  StopSignals::instance().install();
  if (mode == "download") {
    // Start-up, before the event loop: the signal ends the process at once.
    StopSignals::instance().setEndAtOnce(true);
    UpdateSettings s;
    s.server = qEnvironmentVariable("ZEV_STOP_SERVER");
    s.programFolder = qEnvironmentVariable("ZEV_STOP_FOLDER");
    s.executableName = QStringLiteral("zev-radazivi");
    s.publicKey = QByteArray(32, 'k');  // any key: offered, and stopped before anything is checked
    s.startScript = [](const ScriptStart&) { return false; };
    app.dialogs.answer(MsgResult::Yes);
    FrmAutoUpdate f(ctx, s);
    // Prints RUNNING whenever the hook runs with exactly 1024 bytes done; the parent only needs to
    // see the line once.
    ctx.events().hook = [&f] {
      if (f.lBytesDone != 1024) return;
      std::printf("RUNNING\n");
      std::fflush(stdout);
    };
    // Form_Load should never return here: the signal ends the process, so reaching the next line
    // is a failure.
    f.Form_Load();
    ADD_FAILURE() << "the download was not stopped";
    return;
  }
  routeStopSignals(ctx);
  FrmMain& m = ctx.frmMain();
  app.dialogs.answer(MsgResult::Yes);  // Proceed?
  if (mode == "bin") {
    fillBin(ctx, qEnvironmentVariable("ZEV_STOP_FILE"), "10000");
    reportOnce([&] { return m.bin()->runGoing() && m.bin()->lblBytes_file->text() != QLatin1String("0"); });
    // Queued with a zero delay so the click starts inside exec() below, once the event loop is
    // running.
    QTimer::singleShot(0, m.bin()->cmdShred_file, &QPushButton::click);
  } else {
    FreeSpacePage* fs = m.freeSpace();
    const QString mount = qEnvironmentVariable("ZEV_STOP_MOUNT");
    for (int64_t r = 1; r < fs->fgDrives->rows(); ++r)
      if (fs->fgDrives->textMatrix(r, 7) == mount) fs->fgDrives->setRow(r);
    ASSERT_EQ(fs->fgDrives->textMatrix(fs->fgDrives->row(), 7), mount);
    fs->txtNo->setText(QStringLiteral("10000"));
    reportOnce([fs] { return fs->wipeRunning() && fs->wipeFileOpen(); });
    QTimer::singleShot(0, fs->cmdShred, &QPushButton::click);
  }
  // exec() returns 0 once the stopped run or wipe is over and the exit has quit the application.
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_FALSE(runGoing(ctx));
  EXPECT_TRUE(ctx.g.gCancel);
  EXPECT_TRUE(ctx.g.gExiting);
  // Only the Proceed box was shown; no box appeared while the program was ending.
  EXPECT_EQ(app.dialogs.shown().size(), 1u) << "no box while the program ends";
  EXPECT_FALSE(m.freeSpace()->wipeFileOpen());
}

}  // namespace
}  // namespace zev
