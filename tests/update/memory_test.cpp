// Replies that would fill the memory: an endless version text and a download of 2 GiB.
// They are fetched in a child process of their own (this test program, run again),
// whose peak memory is read at its end; the server stays here.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTimer>
#include <climits>

#include "support/http_server.h"
#include "support/sanitized.h"
#include "support/test_runtime.h"
#include "update/frm_auto_update.h"
#include "update/signing_key.h"
#include "update/update_server.h"

namespace zev {
namespace {

const QByteArray kBase = test::kUpdateBase;
constexpr qint64 kLimitKiB = 100 * 1024;

// The process's peak resident memory (VmHWM), in KiB.
qint64 peakKiB() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
  return -1;
}

TEST(UpdateMemory, EndlessTextAndHugeDownloadStayUnder100MB) {
#ifdef ZEV_SANITIZED
  GTEST_SKIP() << "the sanitizers keep freed memory of their own; measured in the plain build";
#endif
  test::TestHttpServer endless;
  endless.text(kBase + "/ifDisabled.txt", "");
  endless.route(kBase + "/newVersion.txt", test::HttpRoute::of("9").streaming(test::HttpRoute::kEndless));
  // 2 GiB less one byte: the largest size the download takes. It begins as a program of
  // this machine does, so only its missing signature refuses it, after the last byte.
  QFile self(QStringLiteral("/proc/self/exe"));
  ASSERT_TRUE(self.open(QIODevice::ReadOnly));
  const QByteArray head = self.read(64);
  test::TestHttpServer huge;
  test::serveOffer(huge, "9", "Bigger.");
  huge.route(kBase + "/ZEV%20ShredderNEW.exe", test::HttpRoute::of(head).streaming(INT32_MAX - head.size()));

  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("ZEV_MEMORY_ENDLESS"), endless.url());
  env.insert(QStringLiteral("ZEV_MEMORY_HUGE"), huge.url());
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=UpdateMemoryChild.*")});
  ASSERT_TRUE(child.waitForStarted());
  // The server here answers from this event loop, which runs without pause until the child ends.
  QEventLoop loop;
  QObject::connect(&child, &QProcess::finished, &loop, &QEventLoop::quit);
  QTimer::singleShot(600000, &loop, &QEventLoop::quit);
  loop.exec();
  const bool ended = child.state() == QProcess::NotRunning;
  if (!ended) child.kill();
  const QByteArray out = child.readAll();
  ASSERT_TRUE(ended);
  EXPECT_EQ(child.exitCode(), 0) << out.constData();
  EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.constData();
  const int at = out.indexOf("peak memory:");
  if (at >= 0) std::printf("child's %s\n", out.mid(at, out.indexOf('\n', at) - at).constData());
}

TEST(UpdateMemoryChild, FetchesAndReportsItsPeak) {
  if (qEnvironmentVariableIsEmpty("ZEV_MEMORY_HUGE"))
    GTEST_SKIP() << "runs only as the child of UpdateMemory";
  QTemporaryDir dir;
  test::TestRuntime rt;
  rt.events().setCoalescingMicros(1000);  // as the program runs its events
  UpdateSettings s;
  s.programFolder = dir.path();
  s.executableName = QStringLiteral("zev-radazivi");
  s.publicKey = test::SigningKey().pk;
  s.startScript = [](const ScriptStart&) { return false; };
  // A machine busy with other tests can pause a 2 GiB transfer for seconds; this test is
  // about memory, the time-outs have tests of their own.
  s.timeoutMs = 60000;

  s.server = qEnvironmentVariable("ZEV_MEMORY_ENDLESS");
  EXPECT_EQ(FrmAutoUpdate(rt, s).Form_Load(), UpdateOutcome::Continue);
  ASSERT_EQ(rt.scripted.shown().size(), 1u);
  EXPECT_EQ(rt.scripted.last().text, QStringLiteral("The server's reply is too long."));

  s.server = qEnvironmentVariable("ZEV_MEMORY_HUGE");
  rt.scripted.answer(MsgResult::Yes);
  FrmAutoUpdate f(rt, s);
  EXPECT_EQ(f.Form_Load(), UpdateOutcome::Continue);
  EXPECT_EQ(f.lBytesDone, INT32_MAX);
  EXPECT_TRUE(rt.scripted.last().text.startsWith(QStringLiteral("The update could not be verified: ")))
      << rt.scripted.last().text.toStdString();
  EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("ZEV ShredderNEW.exe"))));

  const qint64 peak = peakKiB();
  std::printf("peak memory: %lld KiB\n", static_cast<long long>(peak));
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, kLimitKiB);
}

}  // namespace
}  // namespace zev
