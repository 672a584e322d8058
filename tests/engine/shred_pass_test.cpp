// Overwrite passes on real files: line counts, in-place overwrite, counters, cancel,
// missed files, folder groups and random names.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include "engine/mod_shred.h"
#include "engine_fixture.h"
#include "platform/flex_grid.h"
#include "platform/progress_bar.h"
#include "platform/rt_error.h"
#include "support/file_page_fixture.h"

namespace zev::test {
namespace {

class ShredPassTest : public EngineTest {
 protected:
  QString pathOf(int64_t row) const { return fx.fgFilesALL->textMatrix(row, 3); }
  QString nameOf(int64_t row) const { return fx.fgFilesALL->textMatrix(row, 1); }
};

int64_t linesFor(int64_t s) {
  return s / 4080 + 1;
}

TEST_F(ShredPassTest, SizesGetTheirLinesInPlaceAndAreRenamed) {
  const int64_t sizes[] = {0, 4079, 4080, 8159, 8160, 12345};
  QStringList olds;
  for (int64_t s : sizes) {
    olds << make(QStringLiteral("f%1.txt").arg(s), marker(s));
    fx.addFile(olds.back());
  }
  fx.startRun(1);
  shred.ShredPass();

  int64_t total = 0;
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(sizes[i]);
    const QString now = pathOf(i + 1);
    EXPECT_FALSE(exists(olds[i]));
    EXPECT_EQ(nameOf(i + 1).size(), 101);
    EXPECT_EQ(now, tmp.path() + QLatin1Char('/') + nameOf(i + 1));
    EXPECT_EQ(readBytes(now), zeroLines(linesFor(sizes[i])));
    // The bin row of a file added by itself follows it.
    EXPECT_EQ(fx.fgFiles->textMatrix(i + 1, 3), now);
    EXPECT_EQ(fx.fgFiles->textMatrix(i + 1, 1), nameOf(i + 1));
    total += sizes[i];
  }
  EXPECT_EQ(fx.ui.lblBytesFiles_file->text(), QStringLiteral("6"));
  EXPECT_EQ(fx.ui.lblBytes_file->text(), QString::number(total));
  EXPECT_EQ(fx.ui.lblFreeFiles_file->text(), QStringLiteral("0"));
  EXPECT_EQ(fx.ui.lblFree_file->text(), QStringLiteral("0"));
  EXPECT_EQ(fx.ui.lblPercent_file->text(), QStringLiteral("100.00%"));
  EXPECT_TRUE(shred.missedFiles().isEmpty());
  EXPECT_TRUE(fx.rt.scripted.shown().empty());
}

TEST_F(ShredPassTest, RecordedSizeDecidesButAGrownFileIsCoveredWhole) {
  const QString grown = make(QStringLiteral("grown"), marker(100));
  const QString shrunk = make(QStringLiteral("shrunk"), marker(10000));
  fx.addFile(grown);
  fx.addFile(shrunk);
  ASSERT_TRUE(writeBytes(grown, marker(10000, 'G')));
  ASSERT_TRUE(writeBytes(shrunk, marker(10, 'S')));
  fx.startRun(1);
  shred.ShredPass();
  EXPECT_EQ(readBytes(pathOf(1)), zeroLines(3));  // 10,000 present bytes need 3 lines
  EXPECT_EQ(readBytes(pathOf(2)), zeroLines(3));  // 10,000 recorded bytes give 3 lines
  EXPECT_EQ(fx.ui.lblBytes_file->text(), QStringLiteral("10100"));
}

TEST_F(ShredPassTest, FileLargerThan2GiBIsOverwrittenWhole) {
  const int64_t size = (int64_t(1) << 31) + 12345;
  const QString big = at(QStringLiteral("big.bin"));
  {
    const int fd = ::open(nativePath(big).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size), 0);
    const QByteArray m = marker(4096, 'B');
    for (int64_t off : {int64_t(0), (int64_t(1) << 31) - 100, size - 4096})
      ASSERT_EQ(::pwrite(fd, m.constData(), m.size(), off), m.size());
    ::close(fd);
  }
  fx.addFile(big);
  EXPECT_EQ(fx.fgFilesALL->textMatrix(1, 4), QString::number(size));
  shred.lineYield().setInterval(10);
  fx.startRun(1);
  shred.ShredPass();

  const QString now = pathOf(1);
  ASSERT_TRUE(exists(now));
  const int64_t lines = linesFor(size);
  struct stat st;
  ASSERT_EQ(::stat(nativePath(now).constData(), &st), 0);
  EXPECT_EQ(int64_t(st.st_size), lines * 4098);
  const int fd = ::open(nativePath(now).constData(), O_RDONLY);
  ASSERT_GE(fd, 0);
  for (int64_t off : {int64_t(0), (int64_t(1) << 31) - 5000, size - 4096, lines * 4098 - 9000}) {
    QByteArray got(9000, '\0');
    ASSERT_EQ(::pread(fd, got.data(), got.size(), off), got.size());
    for (qsizetype i = 0; i < got.size(); ++i) {
      const int64_t pos = (off + i) % 4098;
      const char want = pos < 4096 ? '0' : (pos == 4096 ? '\r' : '\n');
      ASSERT_EQ(got[i], want) << "at " << off + i;
    }
  }
  ::close(fd);
  EXPECT_EQ(fx.ui.lblBytes_file->text(), QString::number(size));
}

TEST_F(ShredPassTest, ReadOnlyFileIsMadeWritableAndOverwritten) {
  const QString ro = make(QStringLiteral("readonly.txt"), marker(5000));
  ASSERT_EQ(::chmod(nativePath(ro).constData(), 0444), 0);
  fx.addFile(ro);
  fx.startRun(1);
  shred.ShredPass();
  EXPECT_EQ(readBytes(pathOf(1)), zeroLines(2));
  struct stat st;
  ASSERT_EQ(::stat(nativePath(pathOf(1)).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0600, 0600u);
  EXPECT_TRUE(shred.missedFiles().isEmpty());
}

TEST_F(ShredPassTest, LineYieldsFollowTheThrottleFixedYieldsAlwaysRun) {
  const QString f = make(QStringLiteral("fifty"), marker(49 * 4080));  // 50 lines
  fx.addFile(f);
  fx.startRun(1);
  const uint64_t before = fx.rt.events().yields();
  shred.ShredPass();
  EXPECT_EQ(fx.rt.events().yields() - before, 50u + 1 + 4);  // lines, rename, four after the file

  shred.lineYield().setInterval(1000000);
  fx.startRun(1);
  const uint64_t again = fx.rt.events().yields();
  shred.ShredPass();
  EXPECT_EQ(fx.rt.events().yields() - again, 1u + 4);
  EXPECT_EQ(readBytes(pathOf(1)), zeroLines(50));
}

TEST_F(ShredPassTest, CancelDuringAFileLeavesItNamedAndUncountedAndClosesTheChannel) {
  const QByteArray old = marker(10 * 4080, 'C');  // 11 lines
  const QString b = make(QStringLiteral("b.dat"), old);
  const QString c = make(QStringLiteral("c.dat"), marker(100, 'D'));
  fx.addFile(b);
  fx.addFile(c);
  fx.startRun(1);
  int yields = 0;
  fx.rt.events().hook = [&] {
    if (++yields == 3) fx.rt.g.gCancel = true;
  };
  const int fds = openFdCount();
  shred.ShredPass();
  fx.rt.events().hook = nullptr;

  EXPECT_EQ(openFdCount(), fds);
  // Three lines before the yield that cancelled, one more before the flag was seen.
  const QByteArray now = readBytes(b);
  EXPECT_EQ(now.left(4 * 4098), zeroLines(4));
  EXPECT_EQ(now.mid(4 * 4098), old.mid(4 * 4098));
  EXPECT_EQ(pathOf(1), b);
  EXPECT_EQ(readBytes(c), marker(100, 'D'));
  EXPECT_EQ(pathOf(2), c);
  EXPECT_EQ(fx.ui.lblBytesFiles_file->text(), QStringLiteral("0"));
  EXPECT_EQ(fx.ui.lblBytes_file->text(), QStringLiteral("0"));

  shred.FinishShred();
  ASSERT_EQ(fx.rt.scripted.shown().size(), 1u);
  EXPECT_EQ(fx.rt.scripted.last().text, QStringLiteral("Operation Canceled!"));
  EXPECT_EQ(fx.rt.scripted.last().icon, MsgIcon::Critical);
}

TEST_F(ShredPassTest, MissingFileInTheMiddleIsSkippedAndToldAtTheEnd) {
  const QString a = make(QStringLiteral("a"), marker(100));
  const QString b = make(QStringLiteral("b"), marker(100));
  const QString c = make(QStringLiteral("c"), marker(100));
  fx.addFile(a);
  fx.addFile(b);
  fx.addFile(c);
  ASSERT_EQ(::unlink(nativePath(b).constData()), 0);
  fx.startRun(2);
  shred.BeginRun();
  const int fds = openFdCount();
  shred.ShredPass();
  shred.ShredPass();
  EXPECT_EQ(openFdCount(), fds);

  EXPECT_EQ(readBytes(pathOf(1)), zeroLines(1));
  EXPECT_EQ(pathOf(2), b);
  EXPECT_EQ(readBytes(pathOf(3)), zeroLines(1));
  EXPECT_NE(pathOf(3), c);
  EXPECT_EQ(fx.ui.lblBytesFiles_file->text(), QStringLiteral("4"));
  EXPECT_EQ(shred.missedFiles(), QStringList{b});
  EXPECT_TRUE(fx.rt.scripted.shown().empty());

  shred.FinishShred();
  ASSERT_EQ(fx.rt.scripted.shown().size(), 1u);
  const ShownBox& box = fx.rt.scripted.last();
  EXPECT_TRUE(box.text.startsWith(QStringLiteral("1 file could not be shredded."))) << box.text.toStdString();
  EXPECT_TRUE(box.text.contains(QStringLiteral("\r\n") + b));
  EXPECT_EQ(box.icon, MsgIcon::Critical);
  EXPECT_EQ(box.title, QStringLiteral("ZEV Radazivi"));
  EXPECT_EQ(fx.ui.lblPercent_file->text(), QStringLiteral("100.00%"));
}

TEST_F(ShredPassTest, MissedMessageListsTheFirstTenOnly) {
  for (int i = 0; i < 12; ++i) fx.appendFileRow(at(QStringLiteral("gone%1").arg(i)), 10);
  fx.startRun(1);
  shred.ShredPass();
  ASSERT_EQ(shred.missedFiles().size(), 12);
  const QString text = shred.missedMessage();
  EXPECT_TRUE(text.startsWith(QStringLiteral("12 files could not be shredded.")));
  EXPECT_TRUE(text.contains(at(QStringLiteral("gone9"))));
  EXPECT_FALSE(text.contains(at(QStringLiteral("gone10"))));
  EXPECT_TRUE(text.endsWith(QStringLiteral("... and 2 more.")));
}

TEST_F(ShredPassTest, LinksFifosAndImmutableFilesAreNeverWrittenThrough) {
  const QString target = make(QStringLiteral("target.txt"), marker(5000, 'T'));
  const QByteArray targetSum = checksum(target);
  const QString link = make(QStringLiteral("link"), marker(50));
  const QString fifo = make(QStringLiteral("fifo"), marker(50));
  const QString locked = make(QStringLiteral("locked"), marker(50));
  const QString plain = make(QStringLiteral("plain"), marker(50));
  for (const QString& p : {link, fifo, locked, plain}) fx.addFile(p);
  // Swapped between listing and writing.
  ASSERT_EQ(::unlink(nativePath(link).constData()), 0);
  ASSERT_EQ(::symlink(nativePath(target).constData(), nativePath(link).constData()), 0);
  ASSERT_EQ(::unlink(nativePath(fifo).constData()), 0);
  ASSERT_EQ(::mkfifo(nativePath(fifo).constData(), 0644), 0);
  Immutable immutable(locked);

  fx.startRun(1);
  shred.ShredPass();

  EXPECT_EQ(checksum(target), targetSum);
  struct stat st;
  ASSERT_EQ(::lstat(nativePath(link).constData(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::lstat(nativePath(fifo).constData(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(readBytes(pathOf(4)), zeroLines(1));
  QStringList missed{link, fifo};
  if (immutable.ok()) {
    missed.append(locked);
    EXPECT_EQ(readBytes(locked), marker(50));
  } else {
    std::printf("immutable flag not available here: that case is not checked\n");
  }
  QStringList got = shred.missedFiles();
  got.sort();
  missed.sort();
  EXPECT_EQ(got, missed);
}

TEST_F(ShredPassTest, CountersAdvanceOverTheWholeRun) {
  fx.addFile(make(QStringLiteral("five"), marker(5000)));
  fx.startRun(2);
  EXPECT_EQ(fx.ui.lblTotal_file->text(), QStringLiteral("10000"));
  shred.ShredPass();
  EXPECT_EQ(fx.ui.lblBytesFiles_file->text(), QStringLiteral("1"));
  EXPECT_EQ(fx.ui.lblBytes_file->text(), QStringLiteral("5000"));
  EXPECT_EQ(fx.ui.lblFreeFiles_file->text(), QStringLiteral("1"));
  EXPECT_EQ(fx.ui.lblFree_file->text(), QStringLiteral("5000"));
  EXPECT_FLOAT_EQ(fx.ui.pbShred_file->value(), 10000.0f);
  EXPECT_FLOAT_EQ(fx.rt.desktopBar.value(), 10000.0f);
  EXPECT_EQ(fx.ui.lblPercent_file->text(), QStringLiteral("50.00%"));
  EXPECT_EQ(fx.rt.window.windowTitle(), QStringLiteral("Shredding: 50.00%"));
  EXPECT_FLOAT_EQ(fx.ui.pbFile->max(), 5000.0f / 4080.0f);
  shred.ShredPass();
  EXPECT_EQ(fx.ui.lblPercent_file->text(), QStringLiteral("100.00%"));
  EXPECT_EQ(fx.ui.lblFree_file->text(), QStringLiteral("0"));
}

TEST_F(ShredPassTest, EmptyListWritesNothing) {
  fx.startRun(1);
  shred.ShredPass();
  EXPECT_EQ(fx.fgFilesALL->rows(), 2);
  EXPECT_EQ(fx.ui.lblBytesFiles_file->text(), QStringLiteral("0"));
  EXPECT_EQ(fx.ui.lblPercent_file->text(), QStringLiteral("0.00%"));
  EXPECT_TRUE(fx.rt.scripted.shown().empty());
}

TEST_F(ShredPassTest, TwoFoldersAndSingleFilesAreRenamedAtTheRightRows) {
  const QString f1 = mkdir(QStringLiteral("one"));
  const QString f2 = mkdir(QStringLiteral("two/sub"));
  make(QStringLiteral("one/a"), marker(10));
  make(QStringLiteral("two/sub/d"), marker(5000));
  const QString two = at(QStringLiteral("two"));
  const QString s1 = make(QStringLiteral("s1.txt"), marker(20));
  const QString s2 = make(QStringLiteral("s2.txt"), marker(30));
  fx.addFolder(f1);
  fx.addFolder(two);
  fx.addFile(s1);
  fx.addFile(s2);
  ASSERT_EQ(FilePageFixture::dataRows(fx.fgFilesALL), 4);
  ASSERT_EQ(fx.fgFilesALL->textMatrix(2, 6), two);
  (void)f2;

  struct Draw {
    int64_t row;
    bool oneThere, twoThere;
  };
  std::vector<Draw> draws;
  shred.drawName = [&] {
    draws.push_back({fx.rt.g.gRow, exists(f1), exists(two)});
    return randomName();
  };
  fx.startRun(2);
  shred.ShredPass();

  // Files a, d, s1, s2; folder one after row 2 (the first of folder two's rows), folder
  // two after row 3 (the first single file).
  ASSERT_EQ(draws.size(), 6u);
  EXPECT_EQ(draws[0].row, 1);
  EXPECT_TRUE(draws[0].oneThere);
  EXPECT_EQ(draws[1].row, 2);  // folder one
  EXPECT_TRUE(draws[1].oneThere);
  EXPECT_EQ(draws[2].row, 2);  // file d
  EXPECT_FALSE(draws[2].oneThere);
  EXPECT_TRUE(draws[2].twoThere);
  EXPECT_EQ(draws[3].row, 3);  // folder two
  EXPECT_TRUE(draws[3].twoThere);
  EXPECT_EQ(draws[4].row, 3);  // file s1
  EXPECT_FALSE(draws[4].twoThere);
  EXPECT_EQ(draws[5].row, 4);

  // Both grids follow the new names.
  const QString newOne = fx.fgFiles->textMatrix(1, 3);
  const QString newTwo = fx.fgFiles->textMatrix(2, 3);
  EXPECT_EQ(newOne, tmp.path() + QLatin1Char('/') + fx.fgFiles->textMatrix(1, 1));
  EXPECT_EQ(fx.fgFiles->textMatrix(1, 1).size(), 101);
  EXPECT_EQ(fx.fgFilesALL->textMatrix(1, 6), newOne);
  EXPECT_EQ(pathOf(1), newOne + QLatin1Char('/') + nameOf(1));
  EXPECT_EQ(fx.fgFilesALL->textMatrix(2, 6), newTwo);
  EXPECT_EQ(pathOf(2), newTwo + QStringLiteral("/sub/") + nameOf(2));
  EXPECT_EQ(fx.fgFiles->textMatrix(3, 3), pathOf(3));
  EXPECT_EQ(fx.fgFiles->textMatrix(4, 3), pathOf(4));
  EXPECT_TRUE(fx.fgFilesALL->textMatrix(3, 6).isEmpty());

  // The second write finds everything under its new name.
  draws.clear();
  shred.ShredPass();
  EXPECT_EQ(draws.size(), 6u);
  EXPECT_TRUE(shred.missedFiles().isEmpty());
  EXPECT_EQ(readBytes(pathOf(1)), zeroLines(1));
  EXPECT_EQ(readBytes(pathOf(2)), zeroLines(2));
  EXPECT_EQ(readBytes(pathOf(4)), zeroLines(1));
  EXPECT_EQ(fx.ui.lblBytesFiles_file->text(), QStringLiteral("8"));
  EXPECT_EQ(QDir(tmp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 4);
  EXPECT_TRUE(fx.rt.scripted.shown().empty());
}

TEST_F(ShredPassTest, ADrawnNameThatExistsIsDrawnAgainForFilesAndFolders) {
  const QString folder = mkdir(QStringLiteral("folder"));
  make(QStringLiteral("folder/x"), marker(10));
  const QString a = make(QStringLiteral("a"), marker(10));
  const QString busy = make(QStringLiteral("busy"), marker(77, 'X'));
  mkdir(QStringLiteral("busydir"));
  const QString keep = make(QStringLiteral("busydir/keep"), marker(33, 'K'));
  fx.addFolder(folder);
  fx.addFile(a);

  // File x, then the folder (meets "busydir"), then file a (meets "busy").
  QStringList names{QStringLiteral("y"), QStringLiteral("busydir"), QStringLiteral("newdir"),
                    QStringLiteral("busy"), QStringLiteral("fresh")};
  shred.drawName = [&] { return names.takeFirst(); };
  fx.startRun(1);
  shred.ShredPass();
  EXPECT_TRUE(names.isEmpty());

  EXPECT_EQ(readBytes(busy), marker(77, 'X'));
  EXPECT_EQ(readBytes(keep), marker(33, 'K'));
  EXPECT_EQ(fx.fgFiles->textMatrix(1, 3), at(QStringLiteral("newdir")));
  EXPECT_EQ(fx.fgFiles->textMatrix(1, 1), QStringLiteral("newdir"));
  EXPECT_EQ(pathOf(1), at(QStringLiteral("newdir/y")));
  EXPECT_EQ(pathOf(2), at(QStringLiteral("fresh")));
  EXPECT_EQ(fx.fgFiles->textMatrix(2, 3), at(QStringLiteral("fresh")));
  EXPECT_EQ(readBytes(pathOf(1)), zeroLines(1));
  EXPECT_EQ(readBytes(pathOf(2)), zeroLines(1));
  EXPECT_TRUE(fx.rt.scripted.shown().empty());
}

TEST_F(ShredPassTest, NamesThatAreNotUtf8) {
  const QByteArray base = nativePath(tmp.path());
  const QByteArray dir = base + "/dir\xff\xfe";
  ASSERT_EQ(::mkdir(dir.constData(), 0755), 0);
  const QString inDir = pathText(dir + "/f\xe9\xe9.txt");
  const QString solo = pathText(base + "/solo\x80.bin");
  ASSERT_TRUE(writeBytes(inDir, marker(4080)));
  ASSERT_TRUE(writeBytes(solo, marker(10)));
  fx.addFolder(pathText(dir));
  fx.addFile(solo);
  EXPECT_EQ(nativePath(pathOf(1)), dir + "/f\xe9\xe9.txt");
  fx.startRun(1);
  shred.ShredPass();
  EXPECT_TRUE(shred.missedFiles().isEmpty());
  EXPECT_FALSE(exists(pathText(dir)));
  EXPECT_EQ(readBytes(pathOf(1)), zeroLines(2));
  EXPECT_EQ(readBytes(pathOf(2)), zeroLines(1));

  fx.ui.chk_RemFiles->setChecked(true);
  shred.DeleteShreddedItems();
  EXPECT_TRUE(QDir(tmp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
  EXPECT_TRUE(fx.rt.scripted.shown().empty());
}

TEST_F(ShredPassTest, FolderGoneWhenItsGroupEndsIsToldAndThePassGoesOn) {
  const QString folder = mkdir(QStringLiteral("vanishing"));
  make(QStringLiteral("vanishing/a"), marker(10));
  const QString single = make(QStringLiteral("single"), marker(10));
  fx.addFolder(folder);
  fx.addFile(single);
  int yields = 0;
  // Line, rename, then the first of the four yields after the file: the folder goes.
  fx.rt.events().hook = [&] {
    if (++yields == 3)
      ::rename(nativePath(folder).constData(), nativePath(folder + QStringLiteral("-moved")).constData());
  };
  fx.startRun(1);
  shred.ShredPass();
  fx.rt.events().hook = nullptr;

  ASSERT_EQ(fx.rt.scripted.shown().size(), 1u);
  EXPECT_TRUE(fx.rt.scripted.last().text.startsWith(QStringLiteral("53\r\nFile not found\r\n")));
  EXPECT_EQ(fx.rt.scripted.last().icon, MsgIcon::Information);
  EXPECT_NE(pathOf(2), single);
  EXPECT_EQ(readBytes(pathOf(2)), zeroLines(1));
  EXPECT_EQ(fx.ui.lblBytesFiles_file->text(), QStringLiteral("2"));
}

TEST_F(ShredPassTest, FolderRenameReplacesOnlyTheFolderPrefix) {
  // The folder's own path text appears again further down inside it.
  const QString folder = mkdir(QStringLiteral("d"));
  const QString deep = mkdir(QStringLiteral("d") + folder);
  const QString file = deep + QStringLiteral("/f");
  ASSERT_TRUE(writeBytes(file, marker(10)));
  fx.addFolder(folder);
  fx.startRun(1);
  shred.ShredPass();
  const QString newFolder = fx.fgFiles->textMatrix(1, 3);
  EXPECT_EQ(pathOf(1), newFolder + folder + QLatin1Char('/') + nameOf(1));
  EXPECT_EQ(readBytes(pathOf(1)), zeroLines(1));
}

TEST(RandomName, HundredAndOneLettersAndDigits) {
  const QRegularExpression allowed(QStringLiteral("^[0-9A-Za-z]{101}$"));
  QSet<QString> seen;
  QSet<QChar> chars;
  for (int i = 0; i < 300; ++i) {
    const QString n = randomName();
    ASSERT_TRUE(allowed.match(n).hasMatch()) << n.toStdString();
    seen.insert(n);
    for (QChar c : n) chars.insert(c);
  }
  EXPECT_EQ(seen.size(), 300);
  EXPECT_EQ(chars.size(), 62);
}

}  // namespace
}  // namespace zev::test
