// Overwrite passes on real files: line counts, in-place overwrite, what the view is
// told, cancel, missed files, folder groups and random names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include "engine/mod_shred.h"
#include "engine_fixture.h"
#include "platform/rt_error.h"

namespace zev::test {
namespace {

// Rows are numbered from 1: pathOf(i + 1) reads the row of the i-th file added, and both helpers
// read the row's present path, which the pass updates as it renames.
class ShredPassTest : public EngineTest {
 protected:
  QString pathOf(int64_t row) const { return view.file(row).path; }
  QString nameOf(int64_t row) const { return fsops::lastComponent(pathOf(row)); }
};

// Lines a recorded size takes: one per whole 4080 bytes, plus one, so 0 and 4079 give 1 line, 4080
// gives 2, and 8160 gives 3. Each line on disk is 4098 bytes (4096 '0' then "\r\n"), as the 2 GiB
// test checks byte by byte.
int64_t linesFor(int64_t s) {
  return s / 4080 + 1;
}

TEST_F(ShredPassTest, SizesGetTheirLinesInPlaceAndAreRenamed) {
  // Sizes sit on both sides of each 4080 boundary: 0 and 4079 take 1 line, 4080 and 8159 take 2,
  // 8160 takes 3, and 12345 takes 4.
  const int64_t sizes[] = {0, 4079, 4080, 8159, 8160, 12345};
  QStringList olds;
  for (int64_t s : sizes) {
    olds << make(QStringLiteral("f%1.txt").arg(s), marker(s));
    view.addFile(olds.back());
  }
  shred.ShredPass();

  int64_t total = 0;
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(sizes[i]);
    const QString now = pathOf(i + 1);
    EXPECT_FALSE(exists(olds[i]));
    // A new name is 101 letters and digits, as the RandomName test checks; a file added by itself
    // stays in its own folder.
    EXPECT_EQ(nameOf(i + 1).size(), 101);
    EXPECT_EQ(now, tmp.path() + QLatin1Char('/') + nameOf(i + 1));
    EXPECT_EQ(readBytes(now), zeroLines(linesFor(sizes[i])));
    // The item of a file added by itself follows it.
    EXPECT_EQ(view.items[size_t(i)].path, now);
    // The view is told the size over 4080 as a fraction, not the whole line count: 4079 gives
    // about 0.9998, though 1 line is written.
    EXPECT_DOUBLE_EQ(view.fileLines[size_t(i)], double(sizes[i]) / 4080.0);
    total += sizes[i];
  }
  EXPECT_EQ(view.filesShredded, 6);
  // Recorded sizes summed: 0 + 4079 + 4080 + 8159 + 8160 + 12345 = 36823.
  EXPECT_EQ(view.bytesShredded, double(total));
  EXPECT_TRUE(shred.missedFiles().isEmpty());
  EXPECT_EQ(shred.keptNames(), 0);
  // A pass alone shows no message; the boxes come from FinishShred.
  EXPECT_TRUE(shown().empty());
}

// Sizes are recorded at the add and then changed on disk before the pass.
TEST_F(ShredPassTest, RecordedSizeDecidesButAGrownFileIsCoveredWhole) {
  const QString grown = make(QStringLiteral("grown"), marker(100));
  const QString shrunk = make(QStringLiteral("shrunk"), marker(10000));
  view.addFile(grown);
  view.addFile(shrunk);
  ASSERT_TRUE(writeBytes(grown, marker(10000, 'G')));
  ASSERT_TRUE(writeBytes(shrunk, marker(10, 'S')));
  shred.ShredPass();
  // Recorded 100 bytes would take 1 line, but the 10000 bytes now present take 10000 / 4080 + 1 =
  // 3 lines, so no grown data is left unwritten.
  EXPECT_EQ(readBytes(pathOf(1)), zeroLines(3));  // 10,000 present bytes need 3 lines
  EXPECT_EQ(readBytes(pathOf(2)), zeroLines(3));  // 10,000 recorded bytes give 3 lines
  EXPECT_EQ(view.bytesShredded, 10100.0);         // the recorded sizes
}

// A sparse file longer than any count of lines can cover (tmpfs takes sizes up to the
// largest there is): refused and named as not shredded; no length wraps.
TEST_F(ShredPassTest, AFileTooLongToCountInLinesIsNamedNotWrapped) {
  // The temporary folder and its sparse file are removed when shm goes out of scope.
  QTemporaryDir shm(QStringLiteral("/dev/shm/zev-XXXXXX"));
  if (!shm.isValid()) GTEST_SKIP() << "no /dev/shm to hold a sparse file of the largest size";
  const QString huge = shm.path() + QStringLiteral("/huge");
  // At this size linesFor gives about INT64_MAX / 4080 lines, and at 4098 bytes a line the written
  // length would pass INT64_MAX, so the pass must refuse the file rather than compute a wrapped
  // length.
  const int64_t size = INT64_MAX - 100;
  {
    posix::Fd fd(::open(nativePath(huge).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd);
    if (::ftruncate(fd.get(), size) != 0) GTEST_SKIP() << "/dev/shm refuses a file of the largest size";
    // The marker at offset 0 shows afterwards that not even the first line was written.
    ASSERT_EQ(::pwrite(fd.get(), "ZEVMARK", 7, 0), 7);
  }
  view.addFile(huge);
  shred.ShredPass();
  EXPECT_EQ(shred.missedFiles(), QStringList{huge});
  struct stat st {};
  ASSERT_EQ(::stat(nativePath(huge).constData(), &st), 0);
  EXPECT_EQ(int64_t(st.st_size), size);
  char head[8] = {};
  posix::Fd fd(::open(nativePath(huge).constData(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::pread(fd.get(), head, 7, 0), 7);
  EXPECT_STREQ(head, "ZEVMARK");
}

TEST_F(ShredPassTest, FileLargerThan2GiBIsOverwrittenWhole) {
  // 2^31 + 12345 = 2147495993 bytes, past what a signed 32-bit offset holds; the markers sit at
  // the start, just below the 2 GiB mark and at the end.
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
  view.addFile(big);
  EXPECT_EQ(view.files[0].size, double(size));
  // A larger interval makes the line yields less frequent, as the throttle test shows, so roughly
  // half a million lines do not each yield.
  shred.lineYield().setInterval(10);
  shred.ShredPass();

  const QString now = pathOf(1);
  ASSERT_TRUE(exists(now));
  // 2147495993 / 4080 = 526347 with 233 left over, so 526348 lines, and the new length is 526348 ×
  // 4098 = 2156974104 bytes, longer than the old file.
  const int64_t lines = linesFor(size);
  struct stat st;
  ASSERT_EQ(::stat(nativePath(now).constData(), &st), 0);
  EXPECT_EQ(int64_t(st.st_size), lines * 4098);
  const int fd = ::open(nativePath(now).constData(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // Samples at the start, across the 2 GiB mark, over the old end and at the last 9000 bytes of
  // the new length; each byte is checked by its place in its 4098-byte line.
  for (int64_t off : {int64_t(0), (int64_t(1) << 31) - 5000, size - 4096, lines * 4098 - 9000}) {
    QByteArray got(9000, '\0');
    ASSERT_EQ(::pread(fd, got.data(), got.size(), off), got.size());
    for (qsizetype i = 0; i < got.size(); ++i) {
      const int64_t pos = (off + i) % 4098;
      // Places 0 to 4095 of a line hold '0', place 4096 holds '\r' and place 4097 holds '\n'.
      const char want = pos < 4096 ? '0' : (pos == 4096 ? '\r' : '\n');
      ASSERT_EQ(got[i], want) << "at " << off + i;
    }
  }
  ::close(fd);
  EXPECT_EQ(view.bytesShredded, double(size));
  EXPECT_EQ(view.filesShredded, 1);
}

// Made writable (and readable, so the write can be read back) for the pass; a file that
// stays (no removal) gets its mode back after the close, in every pass.
TEST_F(ShredPassTest, ReadOnlyFileIsMadeWritableAndOverwritten) {
  // 0444 cannot be written and 0200 cannot be read back; both are opened for reading and writing
  // for the pass. Two writes without removal check that the mode is put back after each.
  for (const mode_t mode : {mode_t(0444), mode_t(0200)}) {
    SCOPED_TRACE(mode);
    view.files.clear();
    view.items.clear();
    const QString ro = make(QStringLiteral("readonly%1.txt").arg(mode), marker(5000));
    ASSERT_EQ(::chmod(nativePath(ro).constData(), mode), 0);
    view.addFile(ro);
    run(2, false);
    EXPECT_EQ(readBytes(pathOf(1)), zeroLines(2));
    struct stat st;
    ASSERT_EQ(::stat(nativePath(pathOf(1)).constData(), &st), 0);
    // Only the permission bits are compared; the file-type bits of st_mode are masked off.
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(rt.scripted.last().text, kCompleted);
  }
}

TEST_F(ShredPassTest, LineYieldsFollowTheThrottleFixedYieldsAlwaysRun) {
  // 49 × 4080 bytes take 49 + 1 = 50 lines.
  const QString f = make(QStringLiteral("fifty"), marker(49 * 4080));  // 50 lines
  view.addFile(f);
  const uint64_t before = rt.events().yields();
  shred.ShredPass();
  EXPECT_EQ(rt.events().yields() - before, 50u + 1 + 4);  // lines, rename, four after the file
  EXPECT_EQ(view.progressLines.size(), 50u);
  // Progress is told with each line's index, 0 to 49.
  EXPECT_EQ(view.progressLines.back(), 49.0);

  // With so large an interval no line yield falls within the file, leaving only the one at the
  // rename and the four after the file.
  shred.lineYield().setInterval(1000000);
  const uint64_t again = rt.events().yields();
  shred.ShredPass();
  EXPECT_EQ(rt.events().yields() - again, 1u + 4);
  EXPECT_EQ(view.progressLines.size(), 50u);  // no line of the second write was shown
  EXPECT_EQ(readBytes(pathOf(1)), zeroLines(50));
  // The count goes on across passes: one file written twice counts 2.
  EXPECT_EQ(view.filesShredded, 2);
}

TEST_F(ShredPassTest, CancelDuringAFileLeavesItNamedAndUncountedAndClosesTheChannel) {
  // 10 × 4080 bytes take 11 lines, so the cancel lands well inside the file.
  const QByteArray old = marker(10 * 4080, 'C');  // 11 lines
  const QString b = make(QStringLiteral("b.dat"), old);
  const QString c = make(QStringLiteral("c.dat"), marker(100, 'D'));
  // Read-only: made writable for its write, it gets its mode back since it was not written
  // through.
  ASSERT_EQ(::chmod(nativePath(b).constData(), 0400), 0);
  view.addFile(b);
  view.addFile(c);
  int yields = 0;
  // The third yield sets the flag; the pass sees it only at a later check.
  rt.events().hook = [&] {
    if (++yields == 3) rt.g.gCancel = true;
  };
  // The open descriptor count before the pass shows the cancelled file's handle was closed.
  const int fds = openFdCount();
  shred.ShredPass();
  rt.events().hook = nullptr;

  EXPECT_EQ(openFdCount(), fds);
  struct stat st {};
  ASSERT_EQ(::stat(nativePath(b).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0400u);
  // Three lines before the yield that cancelled, one more before the flag was seen.
  const QByteArray now = readBytes(b);
  EXPECT_EQ(now.left(4 * 4098), zeroLines(4));
  // The write is in place: bytes past the fourth line keep their old values at their old offsets.
  EXPECT_EQ(now.mid(4 * 4098), old.mid(4 * 4098));
  // The cancelled file keeps its name, and c, never reached, keeps both name and contents.
  EXPECT_EQ(pathOf(1), b);
  EXPECT_EQ(readBytes(c), marker(100, 'D'));
  EXPECT_EQ(pathOf(2), c);
  // A file cut short by cancel counts neither as a file nor in bytes.
  EXPECT_EQ(view.filesShredded, 0);
  EXPECT_EQ(view.bytesShredded, 0.0);

  shred.FinishShred();
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(rt.scripted.last().text, QStringLiteral("Operation Canceled!"));
  EXPECT_EQ(rt.scripted.last().icon, MsgIcon::Critical);
  // A run cancelled in its writes keeps the page as it stands; only the idle state follows.
  EXPECT_FALSE(view.finished.has_value());
  // The page is set idle once, and no finished state is sent.
  EXPECT_EQ(view.idleCalls, 1);
}

TEST_F(ShredPassTest, MissingFileInTheMiddleIsSkippedAndToldAtTheEnd) {
  const QString a = make(QStringLiteral("a"), marker(100));
  const QString b = make(QStringLiteral("b"), marker(100));
  const QString c = make(QStringLiteral("c"), marker(100));
  view.addFile(a);
  view.addFile(b);
  view.addFile(c);
  // b is deleted after it was listed, so its row points at nothing.
  ASSERT_EQ(::unlink(nativePath(b).constData()), 0);
  shred.BeginRun();
  const int fds = openFdCount();
  shred.ShredPass();
  // Two passes: a and c are written and counted in each (4 in all), while b is named only once
  // among the missed files.
  shred.ShredPass();
  EXPECT_EQ(openFdCount(), fds);

  EXPECT_EQ(readBytes(pathOf(1)), zeroLines(1));
  EXPECT_EQ(pathOf(2), b);
  EXPECT_EQ(readBytes(pathOf(3)), zeroLines(1));
  // c was renamed in the first pass, and the second pass found it under the new name.
  EXPECT_NE(pathOf(3), c);
  EXPECT_EQ(view.filesShredded, 4);
  EXPECT_EQ(shred.missedFiles(), QStringList{b});
  EXPECT_TRUE(shown().empty());

  shred.FinishShred();
  ASSERT_EQ(shown().size(), 1u);
  const ShownBox& box = rt.scripted.last();
  EXPECT_TRUE(box.text.startsWith(QStringLiteral("1 file could not be shredded."))) << box.text.toStdString();
  // Each missed path follows on its own line after the count.
  EXPECT_TRUE(box.text.contains(QStringLiteral("\r\n") + b));
  EXPECT_EQ(box.icon, MsgIcon::Critical);
  EXPECT_EQ(box.title, QStringLiteral("ZEV Radazivi"));
  // The page is told the run did not do everything, so it does not show "100.00%" beside the message.
  ASSERT_TRUE(view.finished.has_value());
  EXPECT_FALSE(view.finished->everythingDone);
}

TEST_F(ShredPassTest, MissedMessageListsTheFirstTenOnly) {
  // Twelve rows pushed straight into the list, each pointing at a path that does not exist.
  for (int i = 0; i < 12; ++i) view.files.push_back({at(QStringLiteral("gone%1").arg(i)), 10, {}, {}});
  shred.ShredPass();
  ASSERT_EQ(shred.missedFiles().size(), 12);
  const QString text = shred.missedMessage();
  EXPECT_TRUE(text.startsWith(QStringLiteral("12 files could not be shredded.")));
  EXPECT_TRUE(text.contains(at(QStringLiteral("gone9"))));
  // gone10 is checked as absent rather than gone1 being checked present, since gone1 would also
  // match inside gone10 and gone11.
  EXPECT_FALSE(text.contains(at(QStringLiteral("gone10"))));
  EXPECT_TRUE(text.endsWith(QStringLiteral("... and 2 more.")));
}

TEST_F(ShredPassTest, LinksFifosAndImmutableFilesAreNeverWrittenThrough) {
  // The checksum of the link's target shows afterwards that the link was not followed.
  const QString target = make(QStringLiteral("target.txt"), marker(5000, 'T'));
  const QByteArray targetSum = checksum(target);
  const QString link = make(QStringLiteral("link"), marker(50));
  const QString fifo = make(QStringLiteral("fifo"), marker(50));
  const QString locked = make(QStringLiteral("locked"), marker(50));
  const QString plain = make(QStringLiteral("plain"), marker(50));
  for (const QString& p : {link, fifo, locked, plain}) view.addFile(p);
  // Swapped between listing and writing.
  ASSERT_EQ(::unlink(nativePath(link).constData()), 0);
  ASSERT_EQ(::symlink(nativePath(target).constData(), nativePath(link).constData()), 0);
  ASSERT_EQ(::unlink(nativePath(fifo).constData()), 0);
  ASSERT_EQ(::mkfifo(nativePath(fifo).constData(), 0644), 0);
  Immutable immutable(locked);

  shred.ShredPass();

  EXPECT_EQ(checksum(target), targetSum);
  struct stat st;
  ASSERT_EQ(::lstat(nativePath(link).constData(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::lstat(nativePath(fifo).constData(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  // Only the plain file, row 4, is written.
  EXPECT_EQ(readBytes(pathOf(4)), zeroLines(1));
  QStringList missed{link, fifo};
  // When the immutable flag cannot be set, the locked file is not checked.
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
  EXPECT_EQ(view.filesShredded, 1);
}

TEST_F(ShredPassTest, EachFileIsReportedWithItsLinesAndEveryWriteIsCounted) {
  view.addFile(make(QStringLiteral("five"), marker(5000)));  // 2 lines
  shred.ShredPass();
  // 5000 bytes are told as 5000 / 4080, about 1.2255, and the two lines are reported as indexes 0
  // and 1.
  EXPECT_EQ(view.fileLines, std::vector<double>{5000.0 / 4080.0});
  EXPECT_EQ(view.progressLines, (std::vector<double>{0, 1}));
  EXPECT_EQ(view.filesShredded, 1);
  EXPECT_EQ(view.bytesShredded, 5000.0);
  shred.ShredPass();
  EXPECT_EQ(view.filesShredded, 2);
  EXPECT_EQ(view.bytesShredded, 10000.0);
}

TEST_F(ShredPassTest, EmptyListWritesNothing) {
  shred.ShredPass();
  EXPECT_EQ(view.filesShredded, 0);
  EXPECT_TRUE(view.fileLines.empty());
  EXPECT_TRUE(shown().empty());
}

// Rows: 1 is a in folder one, 2 is d in two/sub, 3 is s1 and 4 is s2. Only folder one and folder
// two are added as folders.
TEST_F(ShredPassTest, TwoFoldersAndSingleFilesAreRenamedAtTheRightRows) {
  const QString f1 = mkdir(QStringLiteral("one"));
  mkdir(QStringLiteral("two/sub"));
  make(QStringLiteral("one/a"), marker(10));
  make(QStringLiteral("two/sub/d"), marker(5000));
  const QString two = at(QStringLiteral("two"));
  const QString s1 = make(QStringLiteral("s1.txt"), marker(20));
  const QString s2 = make(QStringLiteral("s2.txt"), marker(30));
  view.addFolder(rt, f1);
  view.addFolder(rt, two);
  view.addFile(s1);
  view.addFile(s2);
  ASSERT_EQ(view.fileCount(), 4);
  ASSERT_EQ(view.files[1].rootFolder, two);

  // Each draw: the files counted so far (the row being done less one) and which
  // folders still have their old names.
  struct Draw {
    int64_t counted;
    bool oneThere, twoThere;
    bool operator==(const Draw&) const = default;
  };
  std::vector<Draw> draws;
  // Each drawn name records the state at that moment, and randomName still supplies a real name.
  shred.drawName = [&] {
    draws.push_back({view.filesShredded, exists(f1), exists(two)});
    return randomName();
  };
  shred.ShredPass();

  // Files a, d, s1, s2; folder one after row 2 is written (the first of folder two's
  // rows), folder two after row 3 (the first single file).
  EXPECT_EQ(draws, (std::vector<Draw>{{0, true, true},     // file a
                                      {1, true, true},     // folder one
                                      {1, false, true},    // file d
                                      {2, false, true},    // folder two
                                      {2, false, false},   // file s1
                                      {3, false, false}})  // file s2
  );

  // The rows follow the new names.
  const QString newOne = view.items[0].path;
  const QString newTwo = view.items[1].path;
  EXPECT_EQ(fsops::parentFolder(newOne), tmp.path());
  EXPECT_EQ(fsops::lastComponent(newOne).size(), 101);
  // Each file row's root folder follows its folder's new name, while a single file's row has an
  // empty root folder.
  EXPECT_EQ(view.files[0].rootFolder, newOne);
  EXPECT_EQ(pathOf(1), newOne + QLatin1Char('/') + nameOf(1));
  EXPECT_EQ(view.files[1].rootFolder, newTwo);
  EXPECT_EQ(pathOf(2), newTwo + QStringLiteral("/sub/") + nameOf(2));
  EXPECT_EQ(view.items[2].path, pathOf(3));
  EXPECT_EQ(view.items[3].path, pathOf(4));
  EXPECT_TRUE(view.files[2].rootFolder.isEmpty());

  // The second write finds everything under its new name.
  draws.clear();
  shred.ShredPass();
  EXPECT_EQ(draws.size(), 6u);
  EXPECT_TRUE(shred.missedFiles().isEmpty());
  EXPECT_EQ(readBytes(pathOf(1)), zeroLines(1));
  EXPECT_EQ(readBytes(pathOf(2)), zeroLines(2));
  EXPECT_EQ(readBytes(pathOf(4)), zeroLines(1));
  // Four rows over two passes make 8. With no removal, all four files remain.
  EXPECT_EQ(view.filesShredded, 8);
  EXPECT_EQ(left().size(), 4);
  EXPECT_TRUE(shown().empty());
}

TEST_F(ShredPassTest, ADrawnNameThatExistsIsDrawnAgainForFilesAndFolders) {
  const QString folder = mkdir(QStringLiteral("folder"));
  make(QStringLiteral("folder/x"), marker(10));
  const QString a = make(QStringLiteral("a"), marker(10));
  const QString busy = make(QStringLiteral("busy"), marker(77, 'X'));
  mkdir(QStringLiteral("busydir"));
  const QString keep = make(QStringLiteral("busydir/keep"), marker(33, 'K'));
  view.addFolder(rt, folder);
  view.addFile(a);

  // File x, then the folder (meets "busydir"), then file a (meets "busy").
  QStringList names{QStringLiteral("y"), QStringLiteral("busydir"), QStringLiteral("newdir"),
                    QStringLiteral("busy"), QStringLiteral("fresh")};
  shred.drawName = [&] { return names.takeFirst(); };
  shred.ShredPass();
  EXPECT_TRUE(names.isEmpty());

  // The entries already holding those names are left unchanged.
  EXPECT_EQ(readBytes(busy), marker(77, 'X'));
  EXPECT_EQ(readBytes(keep), marker(33, 'K'));
  EXPECT_EQ(view.items[0].path, at(QStringLiteral("newdir")));
  EXPECT_EQ(pathOf(1), at(QStringLiteral("newdir/y")));
  EXPECT_EQ(pathOf(2), at(QStringLiteral("fresh")));
  EXPECT_EQ(view.items[1].path, at(QStringLiteral("fresh")));
  EXPECT_EQ(readBytes(pathOf(1)), zeroLines(1));
  EXPECT_EQ(readBytes(pathOf(2)), zeroLines(1));
  EXPECT_EQ(shred.keptNames(), 0);
  EXPECT_TRUE(shown().empty());
}

TEST_F(ShredPassTest, NamesThatAreNotUtf8) {
  const QByteArray base = nativePath(tmp.path());
  // Names holding bytes that are not valid UTF-8; nativePath of pathText must give back the same
  // bytes, as the check below shows for the file in the folder.
  const QByteArray dir = base + "/dir\xff\xfe";
  ASSERT_EQ(::mkdir(dir.constData(), 0755), 0);
  const QString inDir = pathText(dir + "/f\xe9\xe9.txt");
  const QString solo = pathText(base + "/solo\x80.bin");
  ASSERT_TRUE(writeBytes(inDir, marker(4080)));
  ASSERT_TRUE(writeBytes(solo, marker(10)));
  view.addFolder(rt, pathText(dir));
  view.addFile(solo);
  EXPECT_EQ(nativePath(pathOf(1)), dir + "/f\xe9\xe9.txt");
  shred.ShredPass();
  EXPECT_TRUE(shred.missedFiles().isEmpty());
  // The folder was renamed during the pass, so its old name no longer exists.
  EXPECT_FALSE(exists(pathText(dir)));
  // 4080 bytes take 2 lines.
  EXPECT_EQ(readBytes(pathOf(1)), zeroLines(2));
  EXPECT_EQ(readBytes(pathOf(2)), zeroLines(1));

  view.remove = true;
  shred.DeleteShreddedItems();
  EXPECT_TRUE(left().isEmpty());
  EXPECT_TRUE(shred.notDeleted().isEmpty());
  EXPECT_TRUE(shown().empty());
}

TEST_F(ShredPassTest, FolderGoneWhenItsGroupEndsIsToldAndThePassGoesOn) {
  const QString folder = mkdir(QStringLiteral("vanishing"));
  make(QStringLiteral("vanishing/a"), marker(10));
  const QString single = make(QStringLiteral("single"), marker(10));
  view.addFolder(rt, folder);
  view.addFile(single);
  int yields = 0;
  // Line, rename, then the first of the four yields after the file: the folder goes.
  rt.events().hook = [&] {
    if (++yields == 3)
      ::rename(nativePath(folder).constData(), nativePath(folder + QStringLiteral("-moved")).constData());
  };
  shred.ShredPass();
  rt.events().hook = nullptr;

  ASSERT_EQ(shown().size(), 1u);
  // The box begins with an error number, then its text, and carries the information icon; the pass
  // goes on to the single file.
  EXPECT_TRUE(rt.scripted.last().text.startsWith(QStringLiteral("53\r\nFile not found\r\n")));
  EXPECT_EQ(rt.scripted.last().icon, MsgIcon::Information);
  EXPECT_NE(pathOf(2), single);
  EXPECT_EQ(readBytes(pathOf(2)), zeroLines(1));
  EXPECT_EQ(view.filesShredded, 2);
  // New: the folder that could not be renamed is counted for the end message.
  EXPECT_EQ(shred.keptNames(), 1);
}

TEST_F(ShredPassTest, FolderRenameReplacesOnlyTheFolderPrefix) {
  // The folder's own path text appears again further down inside it.
  const QString folder = mkdir(QStringLiteral("d"));
  // The folder's whole path is repeated below it: with tmp at /t, folder is /t/d and the file is
  // /t/d/t/d/f. After the folder becomes /t/N, the row must read /t/N/t/d/<new name>, with only
  // the leading /t/d replaced.
  const QString deep = mkdir(QStringLiteral("d") + folder);
  const QString file = deep + QStringLiteral("/f");
  ASSERT_TRUE(writeBytes(file, marker(10)));
  view.addFolder(rt, folder);
  shred.ShredPass();
  const QString newFolder = view.items[0].path;
  EXPECT_EQ(pathOf(1), newFolder + folder + QLatin1Char('/') + nameOf(1));
  EXPECT_EQ(readBytes(pathOf(1)), zeroLines(1));
}

TEST(RandomName, HundredAndOneLettersAndDigits) {
  const QRegularExpression allowed(QStringLiteral("^[0-9A-Za-z]{101}$"));
  QSet<QString> seen;
  QSet<QChar> chars;
  // 300 names, all distinct, that between them use all 62 letters and digits.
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
