// The wipe files on a plain folder standing in for a drive's mount point: the clean-up
// deletes only the objects this pass created, even when a name was taken over since.
// (The folder rules on real mounts: tests/freespace/wipe_scope_test.cpp.)
#include "engine/wipe_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace zev {
namespace {

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& data) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// The folder as a drive: its own file system and mount.
WipeDrive driveAt(const QString& folder) {
  struct statx sx {};
  EXPECT_EQ(::statx(AT_FDCWD, folder.toUtf8().constData(), 0, STATX_INO | STATX_MNT_ID, &sx), 0);
  WipeDrive d;
  d.mountPoint = folder;
  d.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  if (sx.stx_mask & STATX_MNT_ID) d.mountId = sx.stx_mnt_id;
  return d;
}

TEST(WipeFiles, CleanupDeletesOnlyTheObjectsThisPassCreated) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QString temp = tmp.path() + "/Temp";
  WipeFiles w;
  w.prepareFolder(driveAt(tmp.path()), {});
  EXPECT_EQ(w.folderPath(), temp);
  for (int64_t n = 0; n < 3; ++n) {
    EXPECT_EQ(w.createFile(n), n);
    w.write("0000\r\n");
    w.closeFile();
  }
  EXPECT_EQ(readAll(temp + "/0000"), QByteArray("0000\r\n"));
  EXPECT_EQ(w.created(), (QStringList{"0000", "0001", "0002"}));

  // Meanwhile the user's own file took the name 0000, and 0001 became a link to a file
  // of theirs: neither is the object the wipe made.
  ASSERT_TRUE(writeAll(tmp.path() + "/mine", "the user's own"));
  ASSERT_TRUE(QFile::remove(temp + "/0000"));
  ASSERT_TRUE(writeAll(temp + "/0000", "also the user's"));
  ASSERT_TRUE(QFile::remove(temp + "/0001"));
  ASSERT_TRUE(QFile::link(tmp.path() + "/mine", temp + "/0001"));

  w.cleanup();
  EXPECT_EQ(readAll(temp + "/0000"), QByteArray("also the user's"));
  EXPECT_TRUE(QFileInfo(temp + "/0001").isSymLink());
  EXPECT_EQ(readAll(tmp.path() + "/mine"), QByteArray("the user's own"));
  EXPECT_FALSE(QFileInfo::exists(temp + "/0002"));
  EXPECT_EQ(w.created(), QStringList());

  // The next pass opens the folder again and skips the names now taken.
  w.prepareFolder(driveAt(tmp.path()), {});
  EXPECT_EQ(w.createFile(0), 2);
  w.cleanup();
  EXPECT_EQ(QDir(temp).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
            (QStringList{"0000", "0001"}));
}

}  // namespace
}  // namespace zev
