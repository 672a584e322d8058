// The free-space wipe stays inside the user's choice. Loop-mounted file systems (needs
// root): the drive to wipe is mounted on a folder of a small file system below it;
// marker lines are written into the user's own files before the wipe and counted in
// the raw images after unmounting, and each case shows the one message the user gets.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QFileInfo>
#include <QUuid>
#include <cerrno>
#include <memory>
#include <optional>
#include <tuple>

#include "freespace/free_space_fixture.h"
#include "platform/posix_io.h"
#include "support/loop_mount.h"

namespace zev {
namespace {

using test::LoopMount;
using test::readFile;
using test::wipeFilesIn;
using test::writeFile;

using test::AsUser;
using test::kUser;

// A file of the user's, full of one marker line, and how many blocks of its image
// hold the marker.
struct Marker {
  LoopMount* image;
  QString path;
  QByteArray text;
  QByteArray content;
  int blocks = 0;
};

// The drive to wipe, mounted on <below>/drive, and the user's files with markers.
struct Scene {
  test::FreeSpaceFixture f;
  LoopMount below{QStringLiteral("ext4"), 16};
  std::unique_ptr<LoopMount> drive;
  std::unique_ptr<LoopMount> inner;  // a file system mounted inside the drive
  std::vector<Marker> markers;
  QString mnt, temp;
  const QByteArray oldHome = qgetenv("HOME");

  explicit Scene(const QString& fs) {
    if (!below.ok()) return;
    // An ordinary user must reach the mount points inside the test's private folder.
    ::chmod(QFileInfo(below.mountPoint()).path().toUtf8().constData(), 0755);
    drive = std::make_unique<LoopMount>(fs, 32, below.mountPoint() + "/drive");
    // What ext4 holds back for itself would be named beside the root reserve
    // (tests/freespace/wipe_space_test.cpp): here the files may take it.
    if (drive->ok() && fs == QLatin1String("ext4")) drive->releaseReserve();
    mnt = drive->mountPoint();
    temp = mnt + "/Temp";
  }
  ~Scene() {
    unmountAll();
    qputenv("HOME", oldHome);
  }
  bool ok() const { return below.ok() && drive && drive->ok(); }
  QString reason() const { return below.ok() ? (drive ? drive->reason() : QString()) : below.reason(); }

  void userFile(LoopMount& image, const QString& path, uid_t owner = 0) {
    const QByteArray text = "ZEV-MARK-" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + "\n";
    const QByteArray content = text.repeated((64 << 10) / text.size());
    EXPECT_TRUE(writeFile(path, content)) << path.toStdString();
    EXPECT_EQ(::chown(path.toUtf8().constData(), owner, owner), 0);
    markers.push_back({&image, path, text, content});
  }
  void userFolder(const QString& path, uid_t owner) {
    EXPECT_TRUE(QDir().mkpath(path));
    EXPECT_EQ(::chown(path.toUtf8().constData(), owner, owner), 0);
  }
  bool unmountAll() {
    bool ok = true;
    if (inner) ok = inner->unmount() && ok;
    if (drive) ok = drive->unmount() && ok;
    return below.unmount() && ok;
  }
};

QStringList namesIn(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
}

struct ScopeCase {
  const char* name;
  bool asUser;
  void (*setUp)(Scene&);      // before the drive list is built
  void (*afterList)(Scene&);  // after it, before Shred (may be null)
  // The message after "Proceed?": %1 the drive's mount point, %2 its Temp folder;
  // null for the completion text.
  const char* message;
  void (*check)(Scene&);  // what lies where after the wipe (before unmounting)
};

// An ordinary user's home folder on the drive, with a file of theirs.
void homeOnDrive(Scene& s) {
  s.userFolder(s.mnt + "/home", kUser);
  s.userFile(*s.drive, s.mnt + "/home/diary", kUser);
  qputenv("HOME", (s.mnt + "/home").toUtf8());
}

const ScopeCase kCases[] = {
    // The user's own Temp/0000 and Temp/0001 are not wipe files: skipped, kept.
    {"ExistingWipeNamesAreSkipped", false,
     [](Scene& s) {
       QDir().mkpath(s.temp);
       s.userFile(*s.drive, s.temp + "/0000");
       s.userFile(*s.drive, s.temp + "/0001");
     },
     nullptr, nullptr,
     [](Scene& s) {
       EXPECT_EQ(wipeFilesIn(s.temp), (QStringList{"0000", "0001"}));
     }},
    // Temp a link to another folder: refused; nothing written or deleted there.
    {"TempLinkIsRefused", false,
     [](Scene& s) {
       QDir().mkpath(s.mnt + "/elsewhere");
       s.userFile(*s.drive, s.mnt + "/elsewhere/0000");
       QFile::link(s.mnt + "/elsewhere", s.temp);
     },
     nullptr, "The wipe folder %2 is a link or not a folder: the free space of the drive %1 was not wiped.",
     [](Scene& s) {
       EXPECT_EQ(namesIn(s.mnt + "/elsewhere"), QStringList{"0000"});
       EXPECT_TRUE(QFileInfo(s.temp).isSymLink());
     }},
    // Another file system mounted on Temp: refused, that file system untouched.
    {"TempOnAnotherMountIsRefused", false,
     [](Scene& s) {
       s.inner = std::make_unique<LoopMount>(QStringLiteral("ext4"), 16, s.temp);
       ASSERT_TRUE(s.inner->ok()) << s.inner->reason().toStdString();
       s.userFile(*s.inner, s.temp + "/0000");
     },
     nullptr, "The wipe folder %2 is not on the drive %1: its free space was not wiped.",
     [](Scene& s) { EXPECT_EQ(wipeFilesIn(s.temp), QStringList{"0000"}); }},
    // Unmounted after the list was built: the file system below is not filled.
    {"UnmountedDriveIsRefused", false, nullptr, [](Scene& s) { ASSERT_TRUE(s.drive->unmount()); },
     "The drive %1 is no longer mounted: its free space was not wiped.",
     [](Scene& s) { EXPECT_EQ(namesIn(s.mnt), QStringList()); }},  // the folder below: no Temp
    // Another file system mounted over the drive between two wipe files: nothing more is
    // written, and the files already written are deleted.
    {"DriveCoveredDuringThePassIsStopped", false, nullptr,
     [](Scene& s) {
       s.f.page.setLinesPerFile(2000);  // about 2 MB a file
       s.f.rt.events().hook = [&s] {
         if (s.inner || s.f.page.wipeFileOpen() || !s.f.page.wipeRunning() || wipeFilesIn(s.temp).isEmpty())
           return;
         s.inner = std::make_unique<LoopMount>(QStringLiteral("ext4"), 16, s.mnt);
       };
     },
     "The drive %1 is no longer mounted: its free space was not wiped.",
     [](Scene& s) {
       ASSERT_TRUE(s.inner && s.inner->ok());
       EXPECT_EQ(namesIn(s.mnt), QStringList{"lost+found"});
       ASSERT_TRUE(s.inner->unmount());
       EXPECT_EQ(wipeFilesIn(s.temp), QStringList());
     }},
    {"ReadOnlyDriveIsRefused", false, nullptr, [](Scene& s) { ASSERT_TRUE(s.drive->remountReadOnly()); },
     "The drive %1 is read-only: its free space cannot be wiped.",
     [](Scene& s) { EXPECT_FALSE(QFileInfo::exists(s.temp)); }},
    // An ordinary user may not create <mount>/Temp: the wipe runs in their home folder.
    {"UserWipesInTheirHomeFolder", true, homeOnDrive, nullptr, nullptr,
     [](Scene& s) {
       EXPECT_FALSE(QFileInfo::exists(s.temp));
       EXPECT_EQ(namesIn(s.mnt + "/home"), QStringList{"diary"});
     }},
    // ... and likewise when root's Temp is there but not theirs to write in.
    {"UserWipesInTheirHomeFolderBesideRootsTemp", true,
     [](Scene& s) {
       homeOnDrive(s);
       QDir().mkpath(s.temp);
       s.userFile(*s.drive, s.temp + "/0000");
     },
     nullptr, nullptr,
     [](Scene& s) {
       EXPECT_EQ(namesIn(s.temp), QStringList{"0000"});
       EXPECT_EQ(namesIn(s.mnt + "/home"), QStringList{"diary"});
     }},
    // No folder of the user's on the drive: refused, with the reason.
    {"UserWithoutAFolderOnTheDriveIsRefused", true,
     [](Scene& s) {
       s.userFolder(s.below.mountPoint() + "/home", kUser);
       qputenv("HOME", (s.below.mountPoint() + "/home").toUtf8());
     },
     nullptr,
     "You may not create or write in the folder %2, and your home folder is not on the drive %1: its free "
     "space cannot be wiped.",
     [](Scene& s) {
       EXPECT_FALSE(QFileInfo::exists(s.temp));
       EXPECT_EQ(namesIn(s.below.mountPoint() + "/home"), QStringList());
     }},
    // A quota ends the writes long before the disk is full (simulated: this kernel
    // may have no quotas).
    {"QuotaIsToldAsSuch", false, nullptr,
     [](Scene& s) {
       int64_t left = 4 << 20;
       s.f.page.wipeFiles().setWriter([left](int fd, const void* data, size_t len) mutable {
         if (int64_t(len) > left) return EDQUOT;
         left -= int64_t(len);
         return posix::writeAll(fd, data, len);
       });
     },
     "Your disk quota on the drive %1 is used up: the wipe stopped there, and the free space beyond your "
     "quota "
     "was not wiped.",
     [](Scene& s) {
       EXPECT_EQ(wipeFilesIn(s.temp), QStringList());
       EXPECT_EQ(s.f.page.lblPercent->text(), "0.00%");
     }},
};

void PrintTo(const ScopeCase& c, std::ostream* os) {
  *os << c.name;
}

class WipeScope : public ::testing::TestWithParam<std::tuple<ScopeCase, const char*>> {};

TEST_P(WipeScope, OutsideDataKeepsItsMarkersAndTheUserIsToldWhatHappened) {
  const ScopeCase& c = std::get<0>(GetParam());
  Scene s(QString::fromLatin1(std::get<1>(GetParam())));
  if (!s.ok()) GTEST_SKIP() << "no loop mount: " << s.reason().toStdString();
  s.userFile(s.below, s.below.mountPoint() + "/below.txt");
  s.userFile(*s.drive, s.mnt + "/notes");
  if (c.setUp) c.setUp(s);
  if (HasFatalFailure()) return;
  ::sync();
  for (Marker& m : s.markers) {
    m.blocks = m.image->blocksContaining(m.text);
    ASSERT_GT(m.blocks, 0) << m.path.toStdString();
  }
  s.f.page.LoadDrives();
  ASSERT_TRUE(s.f.selectDrive(s.mnt));
  if (c.afterList) c.afterList(s);
  if (HasFatalFailure()) return;

  {
    std::optional<AsUser> user;
    if (c.asUser) {
      user.emplace();
      ASSERT_TRUE(user->ok());
    }
    s.f.rt.scripted.answer(MsgResult::Yes);  // Proceed?
    s.f.page.cmdShred->click();
  }

  QString want = test::kWipeCompletion;
  MsgIcon icon = MsgIcon::Information;
  struct statvfs sv {};
  if (c.message) {
    want = QString::fromUtf8(c.message).replace("%1", s.mnt).replace("%2", s.temp);
    icon = MsgIcon::Critical;
  } else if (c.asUser && ::statvfs(s.mnt.toUtf8().constData(), &sv) == 0 && sv.f_bfree > sv.f_bavail) {
    // What the drive keeps for root (ext4) an ordinary user's wipe cannot reach.
    want = QStringLiteral(
               "The free space of the drive %1 was wiped, except %2 bytes that it keeps for the "
               "administrator: only root can wipe those.")
               .arg(s.mnt)
               .arg(qint64(sv.f_bfree - sv.f_bavail) * qint64(sv.f_frsize));
    icon = MsgIcon::Exclamation;
  }
  QStringList boxes = s.f.boxTexts();
  ASSERT_FALSE(boxes.isEmpty());
  boxes.removeFirst();
  EXPECT_EQ(boxes.join("\n").toStdString(), want.toStdString());
  EXPECT_EQ(s.f.rt.scripted.last().icon, icon);
  EXPECT_EQ(s.f.page.cmdShred->text(), "Shred");
  EXPECT_TRUE(s.f.page.fgDrives->isEnabled());
  EXPECT_FALSE(s.f.page.wipeFileOpen());
  if (c.check) c.check(s);
  for (const Marker& m : s.markers)
    if (m.image->ok()) {
      EXPECT_EQ(readFile(m.path), m.content) << m.path.toStdString();
    }

  ASSERT_TRUE(s.unmountAll());
  for (const Marker& m : s.markers)
    EXPECT_EQ(m.image->blocksContaining(m.text), m.blocks) << "markers of " << m.path.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, WipeScope,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values("ext4", "xfs")),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param);
                         });

}  // namespace
}  // namespace zev
