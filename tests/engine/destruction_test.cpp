// What really reaches the disk: files full of a marker, shredded with one write and
// removed, must leave no trace of the marker in the raw file-system image.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCheckBox>
#include <QLabel>

#include "engine/mod_shred.h"
#include "engine_test_util.h"
#include "support/file_page_fixture.h"
#include "support/loop_mount.h"

namespace zev::test {
namespace {

TEST(Destruction, NoOldDataLeftOnTheDisk) {
  LoopMount fs(QStringLiteral("ext4"), 64);
  if (!fs.ok()) GTEST_SKIP() << "no loop mount: " << fs.reason().toStdString();
  const QByteArray needle("ZEV-SECRET-MARKER");
  auto content = [&](qsizetype size) {
    QByteArray out;
    while (out.size() < size) out.append(needle).append(char('a' + out.size() % 26));
    out.truncate(size);
    return out;
  };
  const QString root = fs.mountPoint();
  QDir().mkpath(root + QStringLiteral("/folder/sub"));
  const qsizetype sizes[] = {40, 4079, 4080, 20000, 1 << 20, 3 * (1 << 20) + 123};
  QStringList singles;
  int i = 0;
  for (qsizetype s : sizes) {
    const QString p = root + QStringLiteral("/single%1").arg(i++);
    ASSERT_TRUE(writeBytes(p, content(s)));
    singles << p;
  }
  ASSERT_TRUE(writeBytes(root + QStringLiteral("/folder/a"), content(7000)));
  ASSERT_TRUE(writeBytes(root + QStringLiteral("/folder/sub/b"), content(2 << 20)));
  ::sync();
  ASSERT_TRUE(fs.imageContains(needle)) << "the marker must be on the disk before shredding";

  {
    FilePageFixture fx;
    ModShred shred(fx.rt, fx.ui);
    for (const QString& p : singles) fx.addFile(p);
    fx.addFolder(root + QStringLiteral("/folder"));
    fx.ui.chk_RemFiles->setChecked(true);
    fx.startRun(1);
    shred.BeginRun();
    shred.ShredPass();
    shred.DeleteShreddedItems();
    EXPECT_TRUE(shred.missedFiles().isEmpty());
    EXPECT_TRUE(fx.rt.scripted.shown().empty());
  }
  EXPECT_TRUE(QDir(root)
                  .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
                  .filter(QStringLiteral("single"))
                  .isEmpty());
  ASSERT_TRUE(fs.unmount());
  EXPECT_FALSE(fs.imageContains(needle));
}

TEST(Destruction, AFullDiskIsAFailureOfThatFileAndIsTold) {
  LoopMount fs(QStringLiteral("ext4"), 16);
  if (!fs.ok()) GTEST_SKIP() << "no loop mount: " << fs.reason().toStdString();
  const QString victim = fs.mountPoint() + QStringLiteral("/victim");
  ASSERT_TRUE(writeBytes(victim, marker(1 << 20)));
  // Fill the file system to its last block: the overwrite needs a few more bytes than
  // the file holds (whole lines), and there are none.
  {
    const int fd = ::open(nativePath(fs.mountPoint() + QStringLiteral("/filler")).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const QByteArray chunk(1 << 16, 'f');
    for (int size = chunk.size(); size >= 512; size /= 2)
      while (::write(fd, chunk.constData(), size_t(size)) == size) {
      }
    ::fsync(fd);
    ::close(fd);
  }
  FilePageFixture fx;
  ModShred shred(fx.rt, fx.ui);
  fx.addFile(victim);
  fx.startRun(1);
  shred.BeginRun();
  shred.ShredPass();
  EXPECT_EQ(shred.missedFiles(), QStringList{victim});
  EXPECT_EQ(fx.ui.lblBytesFiles_file->text(), QStringLiteral("0"));
  shred.FinishShred();
  ASSERT_EQ(fx.rt.scripted.shown().size(), 1u);
  EXPECT_TRUE(fx.rt.scripted.last().text.contains(victim));
}

}  // namespace
}  // namespace zev::test
