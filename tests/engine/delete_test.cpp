// Deleting shredded items, folder deletion and its messages, and the end of a run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "engine/mod_shred.h"
#include "engine_fixture.h"

namespace zev::test {
namespace {

const QString kCantDelete = QStringLiteral("Can not DELETE this file or folder.\r\n\r\n");

class DeleteTest : public EngineTest {};

TEST_F(DeleteTest, ShreddedItemsGoBottomUpWithNestedHiddenAndReadOnlyEntries) {
  const QString folder = at(QStringLiteral("tree"));
  make(QStringLiteral("tree/.hidden"), marker(10));
  make(QStringLiteral("tree/ro.txt"), marker(10));
  make(QStringLiteral("tree/sub/deeper/x"), marker(10));
  make(QStringLiteral("tree/.dotdir/y"), marker(10));
  mkdir(QStringLiteral("tree/empty/emptier"));
  ::chmod(nativePath(at(QStringLiteral("tree/ro.txt"))).constData(), 0444);
  const QString single = make(QStringLiteral("single"), marker(10));
  view.addFolder(rt, folder);
  view.addFile(single);
  ASSERT_EQ(view.fileCount(), 5);
  ::chmod(nativePath(at(QStringLiteral("tree/sub"))).constData(), 0555);
  // Appeared after the folder was added: never overwritten.
  make(QStringLiteral("tree/sub/deeper/late"), marker(10, 'L'));
  run(1, true);

  // The late file was never overwritten, so it is not deleted: it stays with the folders above it, and the
  // end message names it.
  const QString tree = view.items.at(0).path;  // the folder's new name
  EXPECT_EQ(left(), QStringList{fsops::lastComponent(tree)});
  const QString lateNow = tree + QStringLiteral("/sub/deeper/late");
  EXPECT_EQ(readBytes(lateNow), marker(10, 'L'));
  EXPECT_EQ(QDir(tree).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
            QStringList{QStringLiteral("sub")});
  EXPECT_EQ(shred.notDeleted(), QStringList{lateNow});
  EXPECT_TRUE(view.files.empty());
  EXPECT_EQ(view.itemPaths(), QStringList{tree});  // the folder that had to stay
  EXPECT_EQ(view.deletionStartedCalls, 1);
  EXPECT_EQ(view.deletionFiles, 5);
  EXPECT_EQ(view.fileRowsDoneCalls, 1);
  EXPECT_EQ(view.deletionEndedCalls, 1);
  ASSERT_TRUE(view.finished.has_value());
  EXPECT_TRUE(view.finished->removed);
  EXPECT_FALSE(view.finished->everythingDone);
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(rt.scripted.last().icon, MsgIcon::Critical);
  EXPECT_TRUE(rt.scripted.last().text.contains(QStringLiteral("1 item(s) were not deleted")));
  EXPECT_TRUE(rt.scripted.last().text.endsWith(QStringLiteral("\r\n") + lateNow));
}

TEST_F(DeleteTest, TheDeletionOfManyFilesLetsTheEventLoopRun) {
  for (int i = 0; i < 5; ++i) view.addFile(make(QStringLiteral("f%1").arg(i), marker(10)));
  shred.ShredPass();
  shred.deleteYield().setInterval(0);
  std::vector<size_t> rowsSeen;
  rt.events().hook = [&] { rowsSeen.push_back(view.files.size()); };
  shred.DeleteShreddedItems();
  rt.events().hook = nullptr;
  // One yield after each deleted row, the list shrinking as it goes.
  EXPECT_EQ(rowsSeen, (std::vector<size_t>{4, 3, 2, 1, 0}));
  EXPECT_TRUE(left().isEmpty());
  EXPECT_TRUE(view.items.empty());
}

TEST_F(DeleteTest, AShreddedFileGoneBeforeTheDeletionIsSkippedSilentlyAndItsRowRemoved) {
  view.addFile(make(QStringLiteral("a"), marker(10)));
  view.addFile(make(QStringLiteral("b"), marker(10)));
  shred.ShredPass();
  ASSERT_EQ(::unlink(nativePath(view.files[0].path).constData()), 0);
  shred.DeleteShreddedItems();
  EXPECT_TRUE(left().isEmpty());
  EXPECT_TRUE(view.files.empty());
  EXPECT_TRUE(view.items.empty());
  EXPECT_TRUE(shred.notDeleted().isEmpty());
  EXPECT_TRUE(shown().empty());
}

TEST_F(DeleteTest, AFileThatCannotBeDeletedEndsTheDeletionWithTheGenericMessage) {
  view.addFile(make(QStringLiteral("a"), marker(10)));
  view.addFile(make(QStringLiteral("b"), marker(10)));
  shred.ShredPass();
  const QString a = view.files[0].path;
  Immutable lock(view.files[1].path);  // after its overwrite, so only the deletion fails
  if (!lock.ok()) GTEST_SKIP() << "the immutable flag cannot be set here (needs root on an ext file system)";
  view.remove = true;
  shred.DeleteShreddedItems();
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_TRUE(rt.scripted.last().text.startsWith(QStringLiteral("75\r\nPath/File access error\r\n")));
  EXPECT_EQ(rt.scripted.last().icon, MsgIcon::Information);
  EXPECT_TRUE(exists(a));
  EXPECT_EQ(view.fileCount(), 2);
  EXPECT_EQ(view.itemCount(), 2);
  EXPECT_EQ(view.deletionEndedCalls, 0);

  // The run does not claim to be done, and the page is told the deletion stopped.
  shred.FinishShred();
  expectDeletionStopped();
  EXPECT_TRUE(rt.scripted.last().text.startsWith(
      QStringLiteral("The files were overwritten, but the deletion ended on an error before its end")))
      << rt.scripted.last().text.toStdString();
}

TEST_F(DeleteTest, DeleteDirectoryTellsAnEntryItCannotDeleteAndGoesOn) {
  make(QStringLiteral("top/a"), marker(10));
  make(QStringLiteral("top/sub/locked"), marker(10));
  make(QStringLiteral("top/sub/other"), marker(10));
  make(QStringLiteral("top/z"), marker(10));
  view.addFolder(rt, at(QStringLiteral("top")));
  shred.ShredPass();
  const QString top = view.items[0].path;
  QString locked;
  for (const ShredFile& f : view.files)
    if (locked.isEmpty() && f.path.startsWith(top + QStringLiteral("/sub/"))) locked = f.path;
  Immutable lock(locked);
  if (!lock.ok()) GTEST_SKIP() << "the immutable flag cannot be set here (needs root on an ext file system)";
  shred.DeleteDirectory(top, view.items[0].id);

  // The message names the folder that holds the entry it could not delete; the folders left standing because
  // they still hold it get no message of their own.
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(shown()[0].text, kCantDelete + top + QStringLiteral("/sub"));
  EXPECT_EQ(shown()[0].icon, MsgIcon::Critical);
  EXPECT_EQ(shown()[0].title, QStringLiteral("ZEV Radazivi"));
  EXPECT_TRUE(exists(locked));
  EXPECT_EQ(QDir(top + QStringLiteral("/sub")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
            QStringList{fsops::lastComponent(locked)});
  EXPECT_EQ(QDir(top).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{QStringLiteral("sub")});
}

TEST_F(DeleteTest, LinksFifosAndDevicesInAnAddedFolderAreRemovedButTheirTargetsStay) {
  const QString outside = make(QStringLiteral("outside/target.txt"), marker(3000, 'T'));
  const QString outsideDir = at(QStringLiteral("outside/dir"));
  const QString inOutsideDir = make(QStringLiteral("outside/dir/kept"), marker(100, 'K'));
  const QByteArray sumFile = checksum(outside);
  const QByteArray sumDirFile = checksum(inOutsideDir);
  const QString folder = at(QStringLiteral("added"));
  const QString real = make(QStringLiteral("added/real"), marker(5000));
  const QByteArray f = nativePath(folder);
  ASSERT_EQ(::symlink(nativePath(outside).constData(), (f + "/filelink").constData()), 0);
  ASSERT_EQ(::symlink(nativePath(outsideDir).constData(), (f + "/dirlink").constData()), 0);
  ASSERT_EQ(::symlink("/nonexistent/nowhere", (f + "/dangling").constData()), 0);
  ASSERT_EQ(::mkfifo((f + "/fifo").constData(), 0644), 0);
  const bool device = ::mknod((f + "/null").constData(), S_IFCHR | 0644, makedev(1, 3)) == 0;
  if (!device) std::printf("no device node (needs root): that case is not checked\n");

  EXPECT_EQ(view.addFolder(rt, folder).bytes, 5000.0);
  EXPECT_EQ(view.paths(), QStringList{real});
  run(1, true);

  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(rt.scripted.last().text, kCompleted);
  EXPECT_EQ(left(), QStringList{QStringLiteral("outside")});
  EXPECT_EQ(checksum(outside), sumFile);
  EXPECT_EQ(checksum(inOutsideDir), sumDirFile);
  EXPECT_TRUE(QFileInfo(outsideDir).isDir());
  EXPECT_TRUE(QFileInfo::exists(QStringLiteral("/dev/null")));
}

TEST_F(DeleteTest, AFolderReplacedByALinkIsNeverWalked) {
  const QString kept = make(QStringLiteral("elsewhere/kept"), marker(10));
  const QString link = at(QStringLiteral("looks-like-a-folder"));
  ASSERT_EQ(::symlink(nativePath(at(QStringLiteral("elsewhere"))).constData(), nativePath(link).constData()),
            0);
  shred.DeleteDirectory(link);
  EXPECT_EQ(readBytes(kept), marker(10));
  EXPECT_TRUE(exists(link));
  // No error box: a link in the added folder's place is not the folder that was added, so nothing is deleted
  // through it, and the end message names it among what was not deleted.
  EXPECT_TRUE(shown().empty());
  EXPECT_EQ(shred.notDeleted(), QStringList{link});
}

// The end of a run: what the page is told and the one message.
TEST_F(DeleteTest, TheEndOfARunTellsThePageHowItEnded) {
  const struct {
    const char* name;
    bool remove, cancel;
    bool finished, removed;
    const char* text;
    MsgIcon icon;
  } cases[] = {
      {"completed with removal", true, false, true, true, nullptr, MsgIcon::Information},
      {"completed without removal", false, false, true, false, nullptr, MsgIcon::Information},
      // Cancelled in the writes: the page keeps its counters and height; only the idle state follows.
      {"cancelled", false, true, false, false, "Operation Canceled!", MsgIcon::Critical},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineRuntime r;
    FakeShredView v;
    ModShred s(r, v);
    v.addFile(make(QString::fromUtf8(c.name), marker(10)));
    v.remove = c.remove;
    s.BeginRun();
    s.ShredPass();
    if (c.remove) s.DeleteShreddedItems();
    r.g.gCancel = c.cancel;
    s.FinishShred();

    ASSERT_EQ(v.finished.has_value(), c.finished);
    if (c.finished) {
      EXPECT_EQ(v.finished->removed, c.removed);
      EXPECT_TRUE(v.finished->everythingDone);
      EXPECT_FALSE(v.finished->deletionStopped);
    }
    EXPECT_EQ(v.idleCalls, 1);
    ASSERT_EQ(r.scripted.shown().size(), 1u);
    EXPECT_EQ(r.scripted.last().text, c.text ? QString::fromUtf8(c.text) : kCompleted);
    EXPECT_EQ(r.scripted.last().icon, c.icon);
    EXPECT_EQ(r.scripted.last().title, QStringLiteral("ZEV Radazivi"));
    EXPECT_EQ(v.items.empty(), c.removed);
    if (!v.items.empty()) {
      EXPECT_TRUE(exists(v.items[0].path));
    }
  }
}

}  // namespace
}  // namespace zev::test
