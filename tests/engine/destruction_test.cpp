// What really reaches the disk: files full of a marker, shredded with one write and
// removed, must leave no trace of the marker in the raw file-system image.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/mod_shred.h"
#include "engine/safe_tree.h"
#include "engine_fixture.h"
#include "support/loop_mount.h"

namespace zev::test {
namespace {

// Whether a write landed where the data lay, from the extent maps before and after: the
// same bytes at the same places, however the file system splits or joins its stretches.
TEST(Destruction, AWriteLandedInPlaceOnlyWhereEveryOldByteIsWhereItWas) {
  using E = fsops::Extent;
  struct Case {
    const char* what;
    std::vector<E> before, after;
    bool same;
  };
  const Case cases[] = {
      {"nothing was on the disk", {}, {{0, 4096, 8192}}, true},
      {"the same map", {{0, 4096, 8192}, {8192, 65536, 4096}}, {{0, 4096, 8192}, {8192, 65536, 4096}}, true},
      {"joined, and grown past the old end", {{0, 4096, 4096}, {4096, 8192, 4096}}, {{0, 4096, 12288}}, true},
      {"split in two", {{0, 4096, 8192}}, {{0, 4096, 4096}, {4096, 8192, 4096}}, true},
      {"a hole filled",
       {{0, 4096, 4096}, {8192, 16384, 4096}},
       {{0, 4096, 4096}, {4096, 90000, 4096}, {8192, 16384, 4096}},
       true},
      {"moved", {{0, 4096, 8192}}, {{0, 40960, 8192}}, false},
      {"one block of it moved",
       {{0, 4096, 12288}},
       {{0, 4096, 4096}, {4096, 99999 * 4096, 4096}, {8192, 12288, 4096}},
       false},
      {"cut short", {{0, 4096, 8192}}, {{0, 4096, 4096}}, false},
      {"gone", {{0, 4096, 8192}}, {}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(fsops::samePlaces(c.before, c.after), c.same) << c.what;
}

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
    EngineRuntime rt;
    FakeShredView view;
    ModShred shred(rt, view);
    for (const QString& p : singles) view.addFile(p);
    view.addFolder(rt, root + QStringLiteral("/folder"));
    view.remove = true;
    shred.BeginRun();
    shred.ShredPass();
    shred.DeleteShreddedItems();
    EXPECT_TRUE(shred.missedFiles().isEmpty());
    EXPECT_TRUE(rt.scripted.shown().empty());
    EXPECT_TRUE(shred.everythingDone());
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
  EngineRuntime rt;
  FakeShredView view;
  ModShred shred(rt, view);
  view.addFile(victim);
  view.remove = true;
  shred.BeginRun();
  shred.ShredPass();
  EXPECT_EQ(shred.missedFiles(), QStringList{victim});
  EXPECT_EQ(view.filesShredded, 0);
  // A missed file is not deleted: the user can try again.
  shred.DeleteShreddedItems();
  EXPECT_TRUE(exists(victim));
  // Named once, as not shredded: a file that was not shredded is never deleted, so it is not named again as
  // not deleted.
  EXPECT_TRUE(shred.notDeleted().isEmpty());
  EXPECT_EQ(view.paths(), QStringList{victim});
  shred.FinishShred();
  ASSERT_EQ(rt.scripted.shown().size(), 1u);
  EXPECT_TRUE(rt.scripted.last().text.startsWith(QStringLiteral("1 file could not be shredded.")));
  EXPECT_EQ(rt.scripted.last().text.count(victim), 1);
  EXPECT_EQ(rt.scripted.last().icon, MsgIcon::Critical);
}

}  // namespace
}  // namespace zev::test
