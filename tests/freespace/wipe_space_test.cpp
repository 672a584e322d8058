// How far the free-space wipe reaches, and that it says so. Loop-mounted file systems
// (needs root): deleted files full of a marker line cover every block a file can be
// given before the wipe; after it the raw image is searched for the marker, and each
// row shows the one message the user gets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <iostream>
#include <optional>

#include "freespace/free_space_fixture.h"
#include "support/loop_mount.h"

namespace zev {
namespace {

using test::LoopMount;

// Fills the file with `line` until the drive gives no more (the last part in smaller
// pieces, as a file system refuses a large write whole near the end); the bytes written.
int64_t fillWith(const QString& path, const QByteArray& line) {
  const int fd = ::open(path.toUtf8().constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  const QByteArray chunk = line.repeated((1 << 20) / line.size() + 1).left(1 << 20);
  int64_t written = 0;
  for (size_t piece = size_t(chunk.size()); piece >= 512;) {
    const ssize_t n = ::write(fd, chunk.constData(), piece);
    if (n > 0) written += n;
    if (n < 0 && errno == ENOSPC) piece = piece > 4096 ? 4096 : piece / 2;
    if (n < 0 && errno != ENOSPC && errno != EINTR) return -1;
  }
  ::fsync(fd);
  ::close(fd);
  return written;
}

// The setting of the clusters ext4 holds back for itself on the mount.
QString heldBackSetting(const QString& mountPoint) {
  QProcess p;
  p.start(QStringLiteral("findmnt"),
          {QStringLiteral("-n"), QStringLiteral("-o"), QStringLiteral("SOURCE"), mountPoint});
  p.waitForFinished(10000);
  const QString device =
      QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed().section(QLatin1Char('/'), -1);
  return QStringLiteral("/sys/fs/ext4/") + device + QStringLiteral("/reserved_clusters");
}

// -1 if unknown.
int64_t heldBackClusters(const QString& mountPoint) {
  QFile f(heldBackSetting(mountPoint));
  bool ok = false;
  const int64_t n = f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong(&ok) : -1;
  return ok ? n : -1;
}

bool setHeldBackClusters(const QString& mountPoint, int64_t n) {
  QFile f(heldBackSetting(mountPoint));
  return f.open(QIODevice::WriteOnly) && f.write(QByteArray::number(qint64(n)) + '\n') > 0;
}

// Takes every free inode but `keep` with empty files; false when creation failed otherwise.
bool takeInodes(const QString& folder, int keep) {
  if (!QDir().mkpath(folder)) return false;
  QStringList made;
  for (int i = 0;; ++i) {
    const QString path = folder + QLatin1Char('/') + QString::number(i);
    const int fd = ::open(path.toUtf8().constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno != ENOSPC) return false;
      break;
    }
    ::close(fd);
    made << path;
  }
  for (int i = 0; i < keep && !made.isEmpty(); ++i) QFile::remove(made.takeLast());
  return true;
}

enum class End {
  Completion,  // the completion text
  NoInodes,    // no further file can be made: the bytes not reached are named
  HeldBack,    // complete but for what ext4 holds back, named with its size
  Reserves,    // an ordinary user's: complete but for root's reserve and what ext4 holds back
  NoRoom,      // files can be made but are given nothing: the bytes not reached are named
};

// A drive that refuses a write with "disk full" once `limit` bytes are written (to the
// first file only, or to all files together), as a file system does when it holds room
// back for a file.
WipeFiles::Writer refusingAfter(int64_t limit, bool perFile) {
  return [limit, perFile, left = limit, first = ino_t(0)](int fd, const void* data, size_t len) mutable {
    struct stat st {};
    ::fstat(fd, &st);
    if (first == 0) first = st.st_ino;
    if (perFile && st.st_ino != first) left = INT64_MAX;  // only the first file is refused
    if (int64_t(len) > left) return ENOSPC;
    left -= int64_t(len);
    return WipeFiles::writeToTheEnd(fd, data, len);
  };
}

struct SpaceCase {
  const char* name;
  const char* fs;
  bool tempExists;    // a Temp folder is there already (every wipe leaves one)
  int freeInodes;     // -1: as made; else the free inodes left
  bool giveHeldBack;  // ext4's held-back clusters are given to the files for the wipe
  bool asUser;        // an ordinary user wipes, in their home folder on the drive
  End end;
  int64_t refuseAfter = 0;  // the first file (or, with `refuseAll`, all) given only this
  bool refuseAll = false;
};

// Markers left: where the completion text shows, at most the few blocks no file can
// take (the pass's tolerance, 64 blocks); every one where nothing could be written;
// where blocks were kept back, at most those the message names and the tolerance.
const SpaceCase kCases[] = {
    {"NoFreeInodesNoTemp", "ext4", false, 0, true, false, End::NoInodes},
    {"NoFreeInodesInTemp", "ext4", true, 0, true, false, End::NoInodes},
    {"OneFreeInode", "ext4", true, 1, true, false, End::Completion},
    {"RootWithHeldBackClusters", "ext4", false, -1, false, false, End::HeldBack},
    {"UserWithRootReserveAndHeldBackClusters", "ext4", false, -1, false, true, End::Reserves},
    {"Xfs", "xfs", false, -1, false, false, End::Completion},
    // The first file is refused early: further files take the rest.
    {"FirstFileRefusedEarly", "ext4", false, -1, true, false, End::Completion, 4 << 20},
    {"FilesRefusedEarly", "ext4", false, -1, true, false, End::NoRoom, 4 << 20, true},
};

void PrintTo(const SpaceCase& c, std::ostream* os) {
  *os << c.name;
}

class WipeSpace : public ::testing::TestWithParam<SpaceCase> {};

TEST_P(WipeSpace, MarkersLeftAndTheMessageTellTheSameStory) {
  const SpaceCase& c = GetParam();
  test::FreeSpaceFixture f;
  LoopMount m(QString::fromLatin1(c.fs), 16);
  if (!m.ok()) GTEST_SKIP() << "no loop mount: " << m.reason().toStdString();
  const QString mnt = m.mountPoint();
  const bool ext4 = QLatin1String(c.fs) == QLatin1String("ext4");
  const int64_t held = ext4 ? heldBackClusters(mnt) : 0;
  ASSERT_GE(held, 0);

  // Deleted data in every block a file can be given, the held-back clusters too.
  if (ext4) {
    ASSERT_TRUE(setHeldBackClusters(mnt, 0));
  }
  const QByteArray marker = "ZEV-FREE-" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + "\n";
  ASSERT_GT(fillWith(mnt + "/deleted", marker), 0);
  ASSERT_TRUE(QFile::remove(mnt + "/deleted"));
  ::sync();
  if (ext4 && !c.giveHeldBack) {
    ASSERT_TRUE(setHeldBackClusters(mnt, held));
  }
  if (c.asUser) {
    // Their home folder on the drive, reachable through the test's private folder.
    ASSERT_EQ(::chmod(QFileInfo(mnt).path().toUtf8().constData(), 0755), 0);
    ASSERT_TRUE(QDir().mkpath(mnt + "/home"));
    ASSERT_EQ(::chown((mnt + "/home").toUtf8().constData(), test::kUser, test::kUser), 0);
  }
  if (c.tempExists) {
    ASSERT_TRUE(QDir().mkpath(mnt + "/Temp"));
  }
  if (c.freeInodes >= 0) {
    ASSERT_TRUE(takeInodes(mnt + "/taken", c.freeInodes));
  }
  ::sync();
  struct statvfs sv {};
  ASSERT_EQ(::statvfs(mnt.toUtf8().constData(), &sv), 0);
  const int block = int(sv.f_bsize);
  const int planted = m.blocksContaining(marker, block);
  ASSERT_GT(planted, 0);
  if (c.freeInodes >= 0) {
    ASSERT_EQ(int(sv.f_ffree), c.freeInodes);
  }
  const qint64 freeBefore = qint64(sv.f_bfree) * qint64(sv.f_frsize);

  // Only this drive in the list: the refresh after each file stays cheap.
  QByteArray line;
  for (const QByteArray& l : test::readFile("/proc/self/mountinfo").split('\n'))
    if (l.contains(" " + mnt.toUtf8() + " ")) line = l;
  f.page.fso().setMountInfoText(line + "\n");
  f.page.LoadDrives();
  ASSERT_TRUE(f.selectDrive(mnt));
  if (c.refuseAfter > 0) f.page.wipeFiles().setWriter(refusingAfter(c.refuseAfter, !c.refuseAll));
  {
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", (mnt + "/home").toUtf8());
    std::optional<test::AsUser> user;
    if (c.asUser) user.emplace();
    if (c.asUser) {
      ASSERT_TRUE(user->ok());
    }
    f.rt.scripted.answer(MsgResult::Yes);  // Proceed?
    f.page.cmdShred->click();
    user.reset();
    qputenv("HOME", oldHome);
  }

  QStringList boxes = f.boxTexts();
  ASSERT_FALSE(boxes.isEmpty());
  boxes.removeFirst();
  QString want = test::kWipeCompletion;
  if (c.end == End::NoInodes)
    want =
        QStringLiteral(
            "The drive %1 has no free inodes left, so no further wipe file can be created on it: %2 bytes of "
            "its free space were not wiped.")
            .arg(mnt)
            .arg(freeBefore);
  if (c.end == End::HeldBack)
    want = QStringLiteral(
               "The free space of the drive %1 was wiped, except %2 bytes (%3 clusters) that ext4 holds back "
               "for "
               "itself: no file is ever given those.")
               .arg(mnt)
               .arg(qint64(held) * qint64(sv.f_bsize))
               .arg(qint64(held));
  const int64_t forRoot = int64_t(sv.f_bfree - sv.f_bavail) - held;  // blocks, an ordinary user's
  if (c.end == End::Reserves)
    want = QStringLiteral(
               "The free space of the drive %1 was wiped, except %2 bytes that it keeps for the "
               "administrator (only "
               "root can wipe those) and %3 bytes (%4 clusters) that ext4 holds back for itself (no file is "
               "ever "
               "given those).")
               .arg(mnt)
               .arg(qint64(forRoot) * qint64(sv.f_bsize))
               .arg(qint64(held) * qint64(sv.f_bsize))
               .arg(qint64(held));
  if (c.end == End::NoRoom) {
    // The bytes not reached: what was free less the 4 MiB written and the files' own blocks.
    const QRegularExpression text(
        QStringLiteral("^The drive (.*) gives the wipe files no further room: (\\d+) bytes of its free space "
                       "were not wiped\\.$"));
    const QRegularExpressionMatch got = text.match(boxes.join("\n"));
    ASSERT_TRUE(got.hasMatch()) << boxes.join("\n").toStdString();
    EXPECT_EQ(got.captured(1), mnt);
    EXPECT_GT(got.captured(2).toLongLong(), freeBefore - (5 << 20));
    EXPECT_LT(got.captured(2).toLongLong(), freeBefore - (4 << 20));
  } else {
    EXPECT_EQ(boxes.join("\n").toStdString(), want.toStdString());
  }
  EXPECT_EQ(f.page.cmdShred->text(), "Shred");
  EXPECT_FALSE(f.page.wipeFileOpen());
  EXPECT_EQ(test::wipeFilesIn(mnt + "/Temp"), QStringList());

  ASSERT_TRUE(m.unmount());
  const int left = m.blocksContaining(marker, block);
  std::cout
      << "[ table ] " << c.name << " | " << c.fs << " | message: "
      << boxes.join(QStringLiteral(" / ")).replace(QStringLiteral("\r\n"), QStringLiteral(" ")).toStdString()
      << " | markers " << planted << " -> " << left << '\n';
  switch (c.end) {
    case End::Completion:
      // Seen: 0, at times 1 block of 1 KiB that no further file could take.
      EXPECT_LE(left, 64) << "of " << planted;
      break;
    case End::NoInodes:
      EXPECT_EQ(left, planted);
      break;
    case End::HeldBack:
      EXPECT_LE(left, held + 64) << "of " << planted;
      break;
    case End::Reserves:
      EXPECT_LE(left, forRoot + held + 64) << "of " << planted;
      break;
    case End::NoRoom:
      EXPECT_GT(left, planted - (5 << 20) / block) << "of " << planted;
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Drives, WipeSpace, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zev
