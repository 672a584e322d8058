// Deleting shredded items, folder deletion and its messages, and the end of a run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>

#include "engine/mod_shred.h"
#include "engine_fixture.h"
#include "platform/flex_grid.h"
#include "platform/progress_bar.h"
#include "platform/twips.h"
#include "support/file_page_fixture.h"

namespace zev::test {
namespace {

const QString kCantDelete = QStringLiteral("Can not DELETE this file or folder.\r\n\r\n");

class DeleteTest : public EngineTest {
 protected:
  QStringList left() const {
    return QDir(tmp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System);
  }
};

TEST_F(DeleteTest, ShreddedItemsGoBottomUpWithNestedHiddenAndReadOnlyEntries) {
  const QString folder = at(QStringLiteral("tree"));
  make(QStringLiteral("tree/.hidden"), marker(10));
  make(QStringLiteral("tree/ro.txt"), marker(10));
  make(QStringLiteral("tree/sub/deeper/x"), marker(10));
  make(QStringLiteral("tree/.dotdir/y"), marker(10));
  QDir().mkpath(at(QStringLiteral("tree/empty/emptier")));
  ::chmod(nativePath(at(QStringLiteral("tree/ro.txt"))).constData(), 0444);
  const QString single = make(QStringLiteral("single"), marker(10));
  fx.addFolder(folder);
  fx.addFile(single);
  ASSERT_EQ(FilePageFixture::dataRows(fx.fgFilesALL), 5);
  ::chmod(nativePath(at(QStringLiteral("tree/sub"))).constData(), 0555);
  // Appeared after the folder was added: not in the list, removed with the folder.
  make(QStringLiteral("tree/late"), marker(10));
  fx.startRun(1);
  shred.ShredPass();

  shred.DeleteShreddedItems();
  EXPECT_TRUE(left().isEmpty()) << left().join(QLatin1Char(' ')).toStdString();
  EXPECT_EQ(fx.fgFilesALL->rows(), 2);
  EXPECT_EQ(fx.fgFiles->rows(), 2);
  EXPECT_EQ(fx.fgFilesALL->textMatrix(1, 5), QStringLiteral("dont remove"));
  EXPECT_EQ(fx.fgFiles->textMatrix(1, 5), QStringLiteral("dont remove"));
  EXPECT_TRUE(fx.fgFilesALL->visibleProp());
  EXPECT_EQ(fx.totalBytesCalls, 2);  // the fixture's start of the run, then the deletion
  EXPECT_EQ(fx.ui.lblTotal_file->text(), QStringLiteral("0"));
  // The bar's maximum is the row count less one; the last value is row 1.
  EXPECT_FLOAT_EQ(fx.rt.desktopBar.max(), 6.0f);
  EXPECT_FLOAT_EQ(fx.rt.desktopBar.value(), 1.0f);
  EXPECT_TRUE(fx.rt.scripted.shown().empty());
}

TEST_F(DeleteTest, TheDeletionOfManyFilesLetsTheEventLoopRun) {
  for (int i = 0; i < 5; ++i) fx.addFile(make(QStringLiteral("f%1").arg(i), marker(10)));
  shred.deleteYield().setInterval(0);
  std::vector<int64_t> rowsSeen;
  fx.rt.events().hook = [&] { rowsSeen.push_back(fx.fgFilesALL->rows()); };
  shred.DeleteShreddedItems();
  // One yield after each deleted row, the list shrinking as it goes.
  EXPECT_EQ(rowsSeen, (std::vector<int64_t>{6, 5, 4, 3, 2}));
  EXPECT_TRUE(left().isEmpty());
}

TEST_F(DeleteTest, AMissingListedFileIsSkippedSilentlyAndItsRowRemoved) {
  const QString a = make(QStringLiteral("a"), marker(10));
  const QString b = make(QStringLiteral("b"), marker(10));
  fx.addFile(a);
  fx.addFile(b);
  ::unlink(nativePath(a).constData());
  shred.DeleteShreddedItems();
  EXPECT_FALSE(exists(b));
  EXPECT_EQ(fx.fgFilesALL->rows(), 2);
  EXPECT_EQ(fx.fgFiles->rows(), 2);
  EXPECT_TRUE(fx.rt.scripted.shown().empty());
}

TEST_F(DeleteTest, AFileThatCannotBeDeletedEndsTheDeletionWithTheGenericMessage) {
  const QString a = make(QStringLiteral("a"), marker(10));
  const QString b = make(QStringLiteral("b"), marker(10));
  fx.addFile(a);
  fx.addFile(b);
  Immutable lock(b);
  if (!lock.ok()) GTEST_SKIP() << "the immutable flag cannot be set here (needs root on an ext file system)";
  shred.DeleteShreddedItems();
  ASSERT_EQ(fx.rt.scripted.shown().size(), 1u);
  EXPECT_TRUE(fx.rt.scripted.last().text.startsWith(QStringLiteral("75\r\nPath/File access error\r\n")));
  EXPECT_EQ(fx.rt.scripted.last().icon, MsgIcon::Information);
  EXPECT_TRUE(exists(a));
  EXPECT_EQ(fx.fgFilesALL->rows(), 4);
  EXPECT_EQ(fx.fgFiles->rows(), 4);
  EXPECT_EQ(fx.totalBytesCalls, 0);
}

TEST_F(DeleteTest, DeleteDirectoryTellsAnEntryItCannotDeleteAndGoesOn) {
  const QString top = at(QStringLiteral("top"));
  make(QStringLiteral("top/a"), marker(10));
  const QString locked = make(QStringLiteral("top/sub/locked"), marker(10));
  make(QStringLiteral("top/sub/other"), marker(10));
  make(QStringLiteral("top/z"), marker(10));
  Immutable lock(locked);
  if (!lock.ok()) GTEST_SKIP() << "the immutable flag cannot be set here (needs root on an ext file system)";
  shred.DeleteDirectory(top);

  // The entry in sub, sub itself, then top: each told with its own folder path.
  const auto& shown = fx.rt.scripted.shown();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].text, kCantDelete + top + QStringLiteral("/sub"));
  EXPECT_EQ(shown[1].text, kCantDelete + top + QStringLiteral("/sub"));
  EXPECT_EQ(shown[2].text, kCantDelete + top);
  for (const ShownBox& b : shown) {
    EXPECT_EQ(b.icon, MsgIcon::Critical);
    EXPECT_EQ(b.title, QStringLiteral("ZEV Radazivi"));
  }
  EXPECT_TRUE(exists(locked));
  EXPECT_FALSE(exists(top + QStringLiteral("/sub/other")));
  EXPECT_FALSE(exists(top + QStringLiteral("/a")));
  EXPECT_FALSE(exists(top + QStringLiteral("/z")));
}

TEST_F(DeleteTest, DeleteDirectoryEndsTheCallOnABadFileName) {
  // Deeper than a path can name: the folder whose path is too long is told (52) and
  // its call ends; every folder above it then cannot be removed (75).
  const QByteArray top = nativePath(at(QStringLiteral("deep")));
  ASSERT_EQ(::mkdir(top.constData(), 0755), 0);
  const std::string part(200, 'n');
  int fd = ::open(top.constData(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  int levels = 0;
  for (; levels < 25; ++levels) {
    ASSERT_EQ(::mkdirat(fd, part.c_str(), 0755), 0);
    const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
    ASSERT_GE(fd, 0);
  }
  const int file = ::openat(fd, "bottom", O_WRONLY | O_CREAT, 0644);
  ::close(file);
  ::close(fd);

  shred.DeleteDirectory(pathText(top));
  const auto& shown = fx.rt.scripted.shown();
  ASSERT_FALSE(shown.empty());
  // The first message names a path longer than the system takes.
  EXPECT_TRUE(shown[0].text.startsWith(kCantDelete));
  EXPECT_GT(nativePath(shown[0].text.mid(kCantDelete.size())).size(), 4095);
  EXPECT_EQ(shown.back().text, kCantDelete + pathText(top));
  for (const ShownBox& b : shown) EXPECT_EQ(b.icon, MsgIcon::Critical);
  // One message per level that could be reached, and the folder stays.
  EXPECT_LT(shown.size(), size_t(levels + 1));
  EXPECT_TRUE(exists(pathText(top)));
  removeTreeAt(AT_FDCWD, top.constData());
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

  fx.addFolder(folder);
  ASSERT_EQ(FilePageFixture::dataRows(fx.fgFilesALL), 1);
  EXPECT_EQ(fx.fgFilesALL->textMatrix(1, 3), real);
  EXPECT_EQ(fx.rt.g.pending.gItemSize, 5000.0);
  fx.startRun(1);
  shred.ShredPass();
  EXPECT_TRUE(shred.missedFiles().isEmpty());
  shred.DeleteShreddedItems();

  EXPECT_TRUE(fx.rt.scripted.shown().empty());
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
  EXPECT_TRUE(exists(kept));
  ASSERT_FALSE(fx.rt.scripted.shown().empty());
  EXPECT_EQ(fx.rt.scripted.last().icon, MsgIcon::None);
}

class FinishTest : public DeleteTest {};

TEST_F(FinishTest, CompletedRunWithRemovalCollapsesTheWindow) {
  fx.rt.window.show();
  twips::setHeight(&fx.rt.window, 10630);
  fx.ui.chk_RemFiles->setChecked(true);
  fx.ui.cmd_Show->setText(QStringLiteral("<"));
  fx.ui.cmdShred_file->setText(QStringLiteral("Cancel"));
  fx.ui.cmdBack_file->setEnabled(false);
  fx.fgFiles->setEnabled(false);
  fx.rt.desktopBar.setVisible(true);
  fx.ui.pbShred_file->setMax(500);
  shred.FinishShred();

  EXPECT_EQ(twips::height(&fx.rt.window), 5715);
  EXPECT_EQ(fx.ui.cmd_Show->text(), QStringLiteral(">"));
  EXPECT_FALSE(fx.ui.cmd_DELall->isEnabled());
  EXPECT_EQ(fx.ui.lblPercent_file->text(), QStringLiteral("100.00%"));
  EXPECT_FLOAT_EQ(fx.ui.pbShred_file->value(), 500.0f);
  ASSERT_EQ(fx.rt.scripted.shown().size(), 1u);
  EXPECT_EQ(
      fx.rt.scripted.last().text,
      QStringLiteral("All files selected have been Shreded.  It is impossible to recover \r\nany of the "
                     "previous data."));
  EXPECT_EQ(fx.rt.scripted.last().icon, MsgIcon::Information);
  EXPECT_EQ(fx.rt.scripted.last().title, QStringLiteral("ZEV Radazivi"));
  EXPECT_FALSE(fx.rt.desktopBar.isVisible());
  EXPECT_TRUE(fx.ui.cmdBack_file->isEnabled());
  EXPECT_EQ(fx.ui.cmdShred_file->text(), QStringLiteral("Shred"));
  EXPECT_EQ(fx.rt.window.windowTitle(), QStringLiteral("ZEV Radazivi  v8.6.5"));
  EXPECT_TRUE(fx.fgFiles->isEnabled());
}

TEST_F(FinishTest, CompletedRunWithoutRemovalOffersDeleteAll) {
  fx.rt.window.show();
  twips::setHeight(&fx.rt.window, 10630);
  shred.FinishShred();
  EXPECT_TRUE(fx.ui.cmd_DELall->isEnabled());
  EXPECT_EQ(twips::height(&fx.rt.window), 10630);
}

TEST_F(FinishTest, CancelledRunKeepsItsCountersAndHeight) {
  fx.rt.window.show();
  twips::setHeight(&fx.rt.window, 10630);
  fx.ui.chk_RemFiles->setChecked(true);
  fx.ui.lblPercent_file->setText(QStringLiteral("42.00%"));
  fx.rt.g.gCancel = true;
  shred.FinishShred();
  ASSERT_EQ(fx.rt.scripted.shown().size(), 1u);
  EXPECT_EQ(fx.rt.scripted.last().text, QStringLiteral("Operation Canceled!"));
  EXPECT_EQ(fx.rt.scripted.last().icon, MsgIcon::Critical);
  EXPECT_EQ(fx.ui.lblPercent_file->text(), QStringLiteral("42.00%"));
  EXPECT_EQ(twips::height(&fx.rt.window), 10630);
  EXPECT_EQ(fx.rt.window.windowTitle(), QStringLiteral("ZEV Radazivi  v8.6.5"));
}

TEST_F(FinishTest, AMinimisedWindowKeepsItsHeightAndTheRunEndsAllTheSame) {
  twips::setHeight(&fx.rt.window, 10630);
  fx.rt.window.showMinimized();
  if (!fx.rt.window.isMinimized()) GTEST_SKIP() << "this platform does not minimise windows";
  fx.ui.chk_RemFiles->setChecked(true);
  shred.FinishShred();
  EXPECT_EQ(twips::height(&fx.rt.window), 10630);
  EXPECT_EQ(fx.ui.lblPercent_file->text(), QStringLiteral("100.00%"));
  EXPECT_EQ(fx.rt.scripted.shown().size(), 1u);
}

}  // namespace
}  // namespace zev::test
