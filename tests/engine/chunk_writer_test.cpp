// Writes on a worker thread while the window's thread runs its events: an event that
// takes a write over (a cancel's clean-up) must neither lose its result nor disturb the
// write after it, and every descriptor of the overwrite channel and the sync set is
// closed on every way out.
#include "engine/chunk_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QTemporaryDir>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "engine/file_identity.h"
#include "engine/file_ops.h"
#include "platform/rt_error.h"

namespace zev {
namespace {

using namespace std::chrono_literals;

int openDescriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n;
}

// Runs `f` as an event of the window's thread, at its next chance.
void postEvent(std::function<void()> f) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(f), Qt::QueuedConnection);
}

TEST(ChunkWriter, AWriteTakenOverByAnEventKeepsItsResultAndLeavesTheNextOneAlone) {
  std::this_thread::sleep_for(10ms);  // the events are due at the wait's first look
  ChunkWriter w;
  bool tookOver = false;
  std::shared_future<int> taken;
  w.start([] {
    std::this_thread::sleep_for(100ms);
    return EIO;
  });
  // A clean-up in an event takes the write, and the next file's first write starts.
  postEvent([&] {
    taken = w.take();
    w.start([] {
      std::this_thread::sleep_for(50ms);
      return ENOSPC;
    });
    tookOver = true;
  });
  EXPECT_EQ(w.waitResponsive(), EIO);
  EXPECT_TRUE(tookOver);
  EXPECT_TRUE(w.busy()) << "the write started meanwhile is not the waiter's to clear";
  EXPECT_EQ(w.waitResponsive(), ENOSPC);
  EXPECT_FALSE(w.busy());
  EXPECT_EQ(w.waitResponsive(), 0);
  EXPECT_EQ(w.settle(), 0);
}

struct WayOut {
  const char* name;
  // Runs with a file opened for writing and its path; what it leaves open is counted.
  void (*run)(int fd, const QString& path);
};

const WayOut kWaysOut[] = {
    {"FullBlockThenTailClosedChecked",
     [](int fd, const QString&) {
       fsops::OverwriteChannel ch;
       ch.adopt(fd, 0, QString());
       for (int i = 0; i < 2048 + 3; ++i) ch.writeLine(QString());
       ch.closeChecked(QString());
       EXPECT_FALSE(ch.isOpen());
     }},
    {"ClosedByAnEventWhileABlockIsWritten",
     [](int fd, const QString&) {
       fsops::OverwriteChannel ch;
       ch.adopt(fd, 0, QString());
       postEvent([&] { ch.close(); });
       for (int i = 0; i < 2047; ++i) ch.writeLine(QString());
       std::this_thread::sleep_for(10ms);  // the events are due at the wait's first look
       ch.writeLine(QString());            // the block goes; the event closes the channel meanwhile
       EXPECT_FALSE(ch.isOpen());
       EXPECT_THROW(ch.writeLine(QString()), RuntimeError);
     }},
    {"AdoptedTwice",
     [](int fd, const QString& path) {
       fsops::OverwriteChannel ch;
       ch.adopt(fd, 0, QString());
       // Another file: the first one is under the channel's lease.
       const int second =
           ::open((path + QStringLiteral("-2")).toUtf8().constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
       try {
         ch.adopt(second, 0, QString());
         ADD_FAILURE() << "a second file was taken";
       } catch (const RuntimeError& e) {
         EXPECT_EQ(e.number(), err::FileAlreadyOpen);
       }
     }},
    {"LeftOpenWithLinesBuffered",
     [](int fd, const QString&) {
       fsops::OverwriteChannel ch;
       ch.adopt(fd, 0, QString());
       ch.writeLine(QString());
     }},
    {"SyncedSet",
     [](int fd, const QString&) {
       fsops::SyncSet s;
       s.add(fd, 1, 7);
       s.add(fd, 1, 8);
       s.wrote(int64_t(64) << 20);  // a write-back nudge in flight
       int e = 0;
       EXPECT_EQ(s.syncAll(&e), std::vector<int64_t>());
       EXPECT_TRUE(s.empty());
       ::close(fd);
     }},
    {"SetDroppedWithoutSync",
     [](int fd, const QString&) {
       fsops::SyncSet s;
       s.add(fd, 1, 7);
       s.wrote(int64_t(64) << 20);
       ::close(fd);
     }},
};

void PrintTo(const WayOut& w, std::ostream* os) {
  *os << w.name;
}

class FileOpsDescriptors : public ::testing::TestWithParam<WayOut> {};

TEST_P(FileOpsDescriptors, NoneIsLeftOpen) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("f");
  const int before = openDescriptors();
  const int fd = ::open(path.toUtf8().constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  GetParam().run(fd, path);
  EXPECT_EQ(openDescriptors(), before);
}

INSTANTIATE_TEST_SUITE_P(WaysOut, FileOpsDescriptors, ::testing::ValuesIn(kWaysOut),
                         [](const auto& info) { return std::string(info.param.name); });

// Whether the channel can tell that what a file holds at its end is its own: a large file
// no other program has open is held under a lease; a small one, or one that another
// descriptor holds open, is read back, so a write by it that no line of the channel
// covered is found wherever it landed.
struct Finish {
  const char* name;
  bool lease;              // as much to write as makes the channel ask for a lease
  int otherFlags;          // another descriptor of the file, held open; -1 for none
  int64_t otherAt;         // where it writes "X" after the channel's first block; -1 for nowhere
  bool onlyLines;          // what finish tells
  int ownAccess = O_RDWR;  // how the channel's descriptor was opened
};

constexpr int kLines = 2048 + 3;  // a full block on the worker, then the tail at finish
constexpr int64_t kTail = int64_t(2048) * fsops::OverwriteChannel::kLineBytes;

const Finish kFinishes[] = {
    {"AloneUnderALease", true, -1, -1, true},
    {"AloneReadBack", false, -1, -1, true},
    {"HeldOpenForReading", true, O_RDONLY, -1, true},
    {"HeldOpenAndWrittenInTheFirstBlock", true, O_WRONLY, 5000, false},
    {"ReadBackAndWrittenInTheFirstBlock", false, O_WRONLY, 5000, false},
    // The tail is written after it: the channel's lines cover what it wrote.
    {"HeldOpenAndWrittenWhereTheTailGoes", true, O_WRONLY, kTail + 10, true},
    {"HeldOpenAndAppendedBeforeTheTail", true, O_WRONLY | O_APPEND, 0, true},
    // A descriptor that may not read back proves nothing without the lease.
    {"WriteOnlyCannotBeReadBack", false, -1, -1, false, O_WRONLY},
    {"WriteOnlyUnderALease", true, -1, -1, true, O_WRONLY},
};

void PrintTo(const Finish& f, std::ostream* os) {
  *os << f.name;
}

class ChannelFinish : public ::testing::TestWithParam<Finish> {};

TEST_P(ChannelFinish, TellsWhetherTheFileHoldsOnlyItsLines) {
  const Finish c = GetParam();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QByteArray path = dir.filePath("f").toUtf8();
  const int fd = ::open(path.constData(), c.ownAccess | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "old content", 11), 11);
  const int other = c.otherFlags < 0 ? -1 : ::open(path.constData(), c.otherFlags | O_CLOEXEC);
  ASSERT_TRUE(c.otherFlags < 0 || other >= 0);
  fsops::OverwriteChannel ch;
  ch.adopt(fd, c.lease ? fsops::OverwriteChannel::kLeaseFrom : 0, QString());
  for (int i = 0; i < kLines; ++i) ch.writeLine(QString());
  if (c.otherAt >= 0) {
    ASSERT_EQ(::pwrite(other, "X", 1, c.otherAt), 1);
  }
  fsops::ObjectInfo left;
  EXPECT_EQ(ch.finish(QString(), &left), c.onlyLines);
  EXPECT_EQ(left.size, int64_t(kLines) * fsops::OverwriteChannel::kLineBytes);
  ch.closeChecked(QString());
  if (other >= 0) ::close(other);
}

INSTANTIATE_TEST_SUITE_P(Finishes, ChannelFinish, ::testing::ValuesIn(kFinishes),
                         [](const auto& info) { return std::string(info.param.name); });

// The file as the look saw it, compared once the lease is held or, without one, right before
// the first write: another program that cut it and wrote it again at the same size in
// between leaves the channel's lines over new blocks, and the chosen data in the old ones.
struct Between {
  const char* name;
  bool lease;
  // Rewritten before the channel's descriptor is opened, or after the channel took the file
  // and before its first write (a leased file cannot be opened then).
  enum { Never, BeforeTheOpen, BeforeTheFirstWrite } when;
  bool onlyLines;
};

void PrintTo(const Between& b, std::ostream* os) {
  *os << b.name;
}

class ChannelSeen : public ::testing::TestWithParam<Between> {};

TEST_P(ChannelSeen, AFileRewrittenAfterTheLookIsNotTheChannelsOwn) {
  const Between c = GetParam();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QByteArray path = dir.filePath("f").toUtf8();
  const QByteArray old(40 * 1024, 'o');
  auto write = [&](const QByteArray& bytes) {
    const int w = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool ok = w >= 0 && ::write(w, bytes.constData(), size_t(bytes.size())) == bytes.size();
    return ::close(w) == 0 && ok;
  };
  ASSERT_TRUE(write(old));
  fsops::ObjectInfo look;
  ASSERT_EQ(fsops::statAt(AT_FDCWD, path.constData(), &look), 0);
  const QByteArray again(old.size(), 'n');
  if (c.when == Between::BeforeTheOpen) {
    ASSERT_TRUE(write(again));
  }
  const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  fsops::OverwriteChannel ch;
  ch.adopt(fd, c.lease ? fsops::OverwriteChannel::kLeaseFrom : 0, QString(), {look.size, look.mtime});
  if (c.when == Between::BeforeTheFirstWrite) {
    ASSERT_TRUE(write(again));
  }
  for (int i = 0; i < 11; ++i) ch.writeLine(QString());
  ch.linesDone();
  fsops::ObjectInfo left;
  EXPECT_EQ(ch.finish(QString(), &left), c.onlyLines);
  ch.closeChecked(QString());
}

INSTANTIATE_TEST_SUITE_P(
    Seen, ChannelSeen,
    ::testing::Values(Between{"Unchanged", false, Between::Never, true},
                      Between{"UnchangedUnderALease", true, Between::Never, true},
                      Between{"RewrittenBeforeTheFirstWrite", false, Between::BeforeTheFirstWrite, false},
                      Between{"RewrittenBeforeTheLease", true, Between::BeforeTheOpen, false},
                      Between{"RewrittenBeforeTheOpen", false, Between::BeforeTheOpen, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zev
