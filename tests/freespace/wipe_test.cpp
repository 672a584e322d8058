// The free-space wipe on real, loop-mounted file systems (needs root): passes, the
// clean-up, cancel, an unexpected error and a stop request.
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QMetaObject>
#include <QRandomGenerator>
#include <QUuid>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include "freespace/free_space_fixture.h"
#include "platform/numbers.h"
#include "platform/posix_io.h"
#include "support/loop_mount.h"

namespace zev {
namespace {

using test::LoopMount;
using test::readFile;
using test::wipeFilesIn;
using test::writeFile;

QByteArray sha(const QByteArray& data) {
  return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}

QByteArray randomBytes(int n) {
  QByteArray b(n, Qt::Uninitialized);
  QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(b.data()), n / 4);
  return b;
}

// A page whose drive list holds one loop-mounted file system, selected.
struct WipeFixture : test::FreeSpaceFixture {
  LoopMount m;
  QString temp;
  QStringList writesSeen;  // "Write #: " texts, once per pass

  WipeFixture(const char* fsType, int sizeMiB, bool onlyThisDrive = false)
      : m(QString::fromLatin1(fsType), sizeMiB) {
    if (!m.ok()) return;
    // What ext4 holds back for itself would be named in place of the completion text
    // (tests/freespace/wipe_space_test.cpp): these passes give it to the files.
    if (QLatin1String(fsType) == QLatin1String("ext4")) m.releaseReserve();
    temp = m.mountPoint() + "/Temp";
    if (onlyThisDrive) {
      // The real table, cut to this mount: keeps the per-file refresh cheap.
      QByteArray line;
      for (const QByteArray& l : readFile("/proc/self/mountinfo").split('\n'))
        if (l.contains(" " + m.mountPoint().toUtf8() + " ")) line = l;
      page.fso().setMountInfoText(line + "\n");
    }
    page.LoadDrives();
    rt.events().hook = [this] { onYield(); };
  }
  bool ready() { return m.ok() && selectDrive(m.mountPoint()); }

  std::function<void()> extra;
  void onYield() {
    if (!page.txtWrites->isHidden() && (writesSeen.isEmpty() || writesSeen.back() != page.txtWrites->text()))
      writesSeen << page.txtWrites->text();
    if (extra) extra();
  }

  void start(const QString& writes) {
    // A fraction is typed after its whole number, so the box keeps the fraction.
    page.txtNo->setText(QString::number(int(num::leadingNumber(writes))));
    page.txtNo->setText(writes);
    rt.scripted.answer(MsgResult::Yes);  // Proceed?
    page.cmdShred->click();
  }

  void expectIdle() {
    EXPECT_EQ(page.cmdShred->text(), "Shred");
    EXPECT_TRUE(page.cmdBackFS->isEnabled());
    EXPECT_TRUE(page.fgDrives->isEnabled());
    EXPECT_TRUE(page.txtWrites->isHidden());
    EXPECT_FALSE(page.wipeFileOpen());
    EXPECT_FALSE(page.wipeRunning());
    EXPECT_EQ(wipeFilesIn(temp), QStringList());
  }
};

#define SKIP_UNLESS_READY(f)                                                          \
  if (!(f).m.ok()) GTEST_SKIP() << "no loop mount: " << (f).m.reason().toStdString(); \
  ASSERT_TRUE((f).ready()) << "the loop mount is not in the drive list"

struct PassCase {
  const char* fs;
  const char* writes;
  int passes;
  bool completionMessage;
};

class WipePasses : public ::testing::TestWithParam<PassCase> {};

TEST_P(WipePasses, FillsFreeSpaceDeletesItsFilesAndLeavesEverythingElse) {
  const PassCase c = GetParam();
  WipeFixture f(c.fs, 32);
  SKIP_UNLESS_READY(f);

  // Existing data: a Temp folder with content of its own, a file beside it.
  ASSERT_TRUE(QDir().mkpath(f.temp + "/sub"));
  ASSERT_TRUE(writeFile(f.temp + "/keep.txt", "the user's own file"));
  ASSERT_TRUE(writeFile(f.temp + "/sub/0001", "not a wipe file of this folder"));
  const QByteArray data = randomBytes(2 << 20);
  ASSERT_TRUE(writeFile(f.m.mountPoint() + "/data.bin", data));
  // A file deleted the ordinary way: its bytes are still on the disk.
  const QByteArray marker = "ZEV-SECRET-" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + "|";
  ASSERT_TRUE(writeFile(f.m.mountPoint() + "/secret.bin", marker.repeated((1 << 20) / marker.size())));
  ::sync();
  ASSERT_TRUE(QFile::remove(f.m.mountPoint() + "/secret.bin"));
  ::sync();
  ASSERT_TRUE(f.m.imageContains(marker)) << "the deleted file's bytes should still be on the disk";

  // The file system's own metadata reserve is no space a file can be given; release
  // it where a tunable allows, so the wipe can reach as much as possible.
  f.m.releaseReserve();
  struct statvfs sv {};
  ASSERT_EQ(::statvfs(f.m.mountPoint().toUtf8().constData(), &sv), 0);
  const int blockSize = int(sv.f_frsize);

  f.start(QString::fromLatin1(c.writes));

  QStringList want;
  for (int i = 1; i <= c.passes; ++i) want << QStringLiteral("Write #: %1").arg(i);
  EXPECT_EQ(f.writesSeen, want);
  QStringList boxes = f.boxTexts();
  ASSERT_FALSE(boxes.isEmpty());
  boxes.removeFirst();  // Proceed?
  EXPECT_EQ(boxes, c.completionMessage ? QStringList{test::kWipeCompletion} : QStringList());
  if (c.completionMessage) {
    EXPECT_EQ(f.rt.scripted.last().icon, MsgIcon::Information);
  }

  f.expectIdle();
  EXPECT_EQ(f.page.lblPercent->text(), "100.00%");
  EXPECT_EQ(f.page.lblFree->text(), "0");
  EXPECT_EQ(f.page.lblBytes->text(), num::numberText(f.page.state().gFreeSpace));
  EXPECT_EQ(f.rt.window.windowTitle(), "Shredding: 100.00%");
  EXPECT_EQ(f.page.pbShred->value(), f.page.pbShred->max());
  EXPECT_FALSE(f.rt.g.gCancel);

  EXPECT_EQ(readFile(f.temp + "/keep.txt"), QByteArray("the user's own file"));
  EXPECT_EQ(readFile(f.temp + "/sub/0001"), QByteArray("not a wipe file of this folder"));
  EXPECT_EQ(sha(readFile(f.m.mountPoint() + "/data.bin")), sha(data));

  ASSERT_TRUE(f.m.unmount());
  // A few blocks stay free however full the disk is (ext4 and xfs keep them for their
  // own needs, even from root): the deleted data may survive there, and only there.
  const int left = f.m.blocksContaining(marker, blockSize);
  if (left > 0) {
    // Count those blocks: fill the file system once more and see what stays free.
    ASSERT_TRUE(f.m.mountAgain());
    QFile filler(f.m.mountPoint() + "/filler");
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray chunk(1 << 20, 'f');
    while (filler.write(chunk) == chunk.size()) {
    }
    filler.flush();
    ::fdatasync(filler.handle());
    ASSERT_EQ(::statvfs(f.m.mountPoint().toUtf8().constData(), &sv), 0);
    EXPECT_LE(left, int(sv.f_bfree)) << "deleted data survived in blocks a file could have been given";
  }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, WipePasses,
                         ::testing::Values(PassCase{"ext4", "1", 1, true}, PassCase{"ext4", "2", 2, true},
                                           PassCase{"xfs", "1", 1, true}, PassCase{"xfs", "2", 2, true},
                                           // 2.5 makes two passes, and 2.5 > 2: no message
                                           PassCase{"ext4", "2.5", 2, false}),
                         [](const auto& info) {
                           std::string n = std::string(info.param.fs) + "_" + info.param.writes;
                           for (char& ch : n)
                             if (ch == '.') ch = '_';
                           return n;
                         });

TEST(Wipe, CancelDuringAPassCleansUpAndSkipsTheRemainingPasses) {
  WipeFixture f("ext4", 32);
  SKIP_UNLESS_READY(f);
  bool pressed = false;
  QString captionAtCancel;
  f.extra = [&] {
    // At the first progress update: the user presses Cancel and confirms.
    if (pressed || f.page.lblBytes->text() == "0" || !f.page.wipeRunning()) return;
    pressed = true;
    captionAtCancel = f.rt.window.windowTitle();
    f.rt.scripted.answer(MsgResult::Yes);
    f.page.cmdShred->click();
    // The clean-up has run before control goes back to the pass.
    EXPECT_EQ(wipeFilesIn(f.temp), QStringList());
    EXPECT_FALSE(f.page.wipeFileOpen());
  };
  f.start("3");
  ASSERT_TRUE(pressed);
  EXPECT_TRUE(captionAtCancel.startsWith("Shredding: ")) << captionAtCancel.toStdString();
  EXPECT_TRUE(captionAtCancel.endsWith("%"));
  EXPECT_EQ(f.writesSeen, QStringList{"Write #: 1"});
  const auto& shown = f.rt.scripted.shown();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[1].title, "CANCEL?");
  EXPECT_EQ(shown[1].text, "Are you sure you wish to cancel?");
  EXPECT_EQ(shown[2].text, "Operation Canceled!");
  EXPECT_EQ(shown[2].icon, MsgIcon::Critical);
  f.expectIdle();
  for (QLabel* l : {f.page.lblBytes, f.page.lblTotal, f.page.lblFree}) EXPECT_EQ(l->text(), "0");
  EXPECT_EQ(f.page.lblPercent->text(), "0.00%");
  EXPECT_EQ(f.page.pbShred->value(), 0);
  EXPECT_EQ(f.rt.window.windowTitle(), captionAtCancel);  // not restored
  EXPECT_TRUE(f.rt.g.gCancel);
}

TEST(Wipe, CancelAnsweredNoLeavesThePassRunning) {
  WipeFixture f("ext4", 32);
  SKIP_UNLESS_READY(f);
  bool pressed = false;
  f.extra = [&] {
    if (pressed || f.page.lblBytes->text() == "0" || !f.page.wipeRunning()) return;
    pressed = true;
    f.rt.scripted.answer(MsgResult::No);
    f.page.cmdShred->click();
  };
  f.start("1");
  ASSERT_TRUE(pressed);
  EXPECT_EQ(f.boxTexts(),
            (QStringList{f.boxTexts().value(0), "Are you sure you wish to cancel?", test::kWipeCompletion}));
  f.expectIdle();
}

TEST(Wipe, ProgressUpdatesEveryFiveThousandLinesWithFourteenYields) {
  WipeFixture f("ext4", 32, true);
  SKIP_UNLESS_READY(f);
  struct Seen {
    QString bytes, free, total, percent, caption;
  };
  std::vector<Seen> updates;
  f.extra = [&] {
    const QString b = f.page.lblBytes->text();
    if (f.page.wipeFileOpen() && (updates.empty() || updates.back().bytes != b))
      updates.push_back({b, f.page.lblFree->text(), f.page.lblTotal->text(), f.page.lblPercent->text(),
                         f.rt.window.windowTitle()});
  };
  const uint64_t before = f.rt.events().yields();
  f.start("1");
  ASSERT_GE(updates.size(), 2u);
  // The first update at line 4744 of file "0000", then every 5000 lines.
  const double total = num::strictNumber(updates[0].total);
  for (size_t i = 0; i < updates.size(); ++i) {
    SCOPED_TRACE(i);
    const double counted = (4744.0 + 5000.0 * double(i)) * 1020;
    EXPECT_EQ(updates[i].bytes, num::numberText(counted));
    EXPECT_EQ(updates[i].free, num::numberText(std::max(0.0, total - counted)));
    const QString pct =
        num::numberText(num::strictNumber(num::formatHash0Dot00(counted / total)) * 100) + "%";
    EXPECT_EQ(updates[i].percent, pct);
    EXPECT_EQ(updates[i].caption, "Shredding: " + pct);
  }
  // One yield for the drive's refresh at the start, 14 per update, one in the clean-up.
  EXPECT_EQ(f.rt.events().yields() - before, 1 + 14 * updates.size() + 1);
}

TEST(Wipe, CancelAfterAFileCreatesNoFurtherFile) {
  WipeFixture f("ext4", 32, true);
  SKIP_UNLESS_READY(f);
  f.page.setLinesPerFile(200);  // small wipe files, so a pass makes many
  bool pressed = false;
  QStringList presentAtCancel;
  f.extra = [&] {
    // In the yields after file 0003 has been written and closed.
    if (pressed || f.page.wipeFileOpen() || !f.page.wipeRunning() || f.page.state().gFileNo != 3) return;
    if (f.page.cmdShred->text() != "Cancel") return;
    pressed = true;
    presentAtCancel = wipeFilesIn(f.temp);
    f.rt.scripted.answer(MsgResult::Yes);
    f.page.cmdShred->click();
  };
  f.start("1");
  ASSERT_TRUE(pressed);
  EXPECT_EQ(presentAtCancel, (QStringList{"0000", "0001", "0002", "0003"}));
  EXPECT_EQ(f.boxTexts().last(), "Operation Canceled!");
  f.expectIdle();
  EXPECT_EQ(f.page.state().gFileNo, 3);
}

TEST(Wipe, PassGoesOnPastFile1000UntilTheDiskIsFull) {
  // 8 MiB with 1 KiB blocks and 2048 inodes: files of three lines (four blocks) fill
  // the blocks after about 1600 files, before the inodes run out.
  WipeFixture f("ext4", 8, true);
  SKIP_UNLESS_READY(f);
  f.page.setLinesPerFile(3);
  QString sample;
  int64_t maxFile = 0;
  f.extra = [&] {
    maxFile = std::max(maxFile, f.page.state().gFileNo);
    if (sample.isEmpty() && f.page.state().gFileNo == 1234 && QFileInfo::exists(f.temp + "/1234"))
      sample = "1234";
  };
  f.start("1");
  EXPECT_GT(maxFile, 1001);
  EXPECT_EQ(sample, "1234");
  EXPECT_EQ(f.boxTexts().last(), test::kWipeCompletion);
  f.expectIdle();
}

TEST(Wipe, UnexpectedErrorShowsErrorThenCancel) {
  WipeFixture f("ext4", 16);
  SKIP_UNLESS_READY(f);
  // A disk that fails its writes.
  f.page.wipeFiles().setWriter([](int, const void*, size_t) { return EIO; });
  f.start("2");
  const auto& shown = f.rt.scripted.shown();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[1].title, "Error");
  EXPECT_EQ(shown[1].icon, MsgIcon::Information);
  EXPECT_TRUE(shown[1].text.startsWith(
      QStringLiteral("An unhandled error has occurred.  Please send this error information to ") +
      ZEV_SUPPORT_ADDRESS + " for assisstance.\r\n\r\n57\r\nDevice I/O error\r\nZEV Radazivi"))
      << shown[1].text.toStdString();
  EXPECT_EQ(shown[2].text, "Operation Canceled!");
  EXPECT_EQ(f.writesSeen, QStringList{"Write #: 1"});
  EXPECT_EQ(f.page.cmdShred->text(), "Shred");
  f.expectIdle();
  EXPECT_TRUE(f.rt.g.gCancel);
}

TEST(Wipe, StopRequestCleansUpSilentlyAndQuitsAfterTheWipeUnwinds) {
  WipeFixture f("ext4", 32);
  SKIP_UNLESS_READY(f);
  int quits = 0;
  bool quitWhileRunning = false;
  f.page.quitApp = [&] {
    ++quits;
    quitWhileRunning = f.page.wipeRunning();
  };
  bool raised = false;
  f.extra = [&] {
    if (raised || f.page.lblBytes->text() == "0" || !f.page.wipeRunning()) return;
    raised = true;
    f.page.stopRequested();
  };
  f.start("2");
  ASSERT_TRUE(raised);
  EXPECT_EQ(quits, 1);
  EXPECT_FALSE(quitWhileRunning);
  EXPECT_EQ(f.rt.scripted.shown().size(), 1u);  // only Proceed?: no box while stopping
  EXPECT_EQ(f.writesSeen, QStringList{"Write #: 1"});
  f.expectIdle();
}

// The wipe file's chunks are written on a worker thread while the window's thread
// yields: a cancel answered meanwhile must wait for the chunk in flight before the file
// is synced and deleted, and chunks never overlap.
TEST(Wipe, CancelWhileAChunkIsWrittenWaitsForItBeforeTheCleanUp) {
  WipeFixture f("ext4", 32);
  SKIP_UNLESS_READY(f);
  std::atomic<int> active{0}, mostActive{0}, calls{0};
  int activeAtCleanUpEnd = -1;
  QStringList leftAtCleanUpEnd{"not run"};
  f.page.wipeFiles().setWriter([&](int fd, const void* data, size_t len) {
    mostActive = std::max(mostActive.load(), ++active);
    if (++calls == 3) {
      // Cancel is pressed while this chunk is still being written.
      QMetaObject::invokeMethod(
          f.page.cmdShred,
          [&] {
            f.rt.scripted.answer(MsgResult::Yes);
            f.page.cmdShred->click();
            activeAtCleanUpEnd = active;
            leftAtCleanUpEnd = wipeFilesIn(f.temp);
          },
          Qt::QueuedConnection);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const int e = posix::writeAll(fd, data, len);
    --active;
    return e;
  });
  f.start("1");
  EXPECT_EQ(activeAtCleanUpEnd, 0);
  EXPECT_EQ(leftAtCleanUpEnd, QStringList());
  EXPECT_EQ(mostActive.load(), 1);
  EXPECT_EQ(f.boxTexts().last(), "Operation Canceled!");
  f.expectIdle();
}

}  // namespace
}  // namespace zev
