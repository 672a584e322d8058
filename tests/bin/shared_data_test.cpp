// Data the user's choice shares with names outside it, and runs whose success would be
// false: hard links, rows without an identity, mount points chosen or met, one folder
// under several spellings, small files kept in the inode, and a file another program
// writes to during the run. Real bin page on loop-mounted images (as root), markers
// counted in the raw images afterwards, as the containment cases do.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <optional>
#include <thread>

#include "containment_fixture.h"

namespace zev::test {
namespace {

const QString kShared = QStringLiteral("other names outside your choice");
const QString kChanged = QStringLiteral("written to by another program");
const QString kMountFolder = QStringLiteral("because they are mount points");
const QString kSharedBlocks = QStringLiteral("shared their blocks with other copies");

// A reflinked copy, as `cp --reflink` makes: the copy shares every block of `from`.
bool reflink(const QString& from, const QString& to) {
  posix::Fd src(::open(np(from).constData(), O_RDONLY | O_CLOEXEC));
  posix::Fd dst(::open(np(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  return src && dst && ::ioctl(dst.get(), FICLONE, src.get()) == 0;
}
mode_t modeOf(const QString& path) {
  struct stat st {};
  return ::lstat(np(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
ino_t inodeOf(const QString& path) {
  struct stat st {};
  return ::lstat(np(path).constData(), &st) == 0 ? st.st_ino : 0;
}

bool hardLink(const QString& from, const QString& to) {
  return ::link(np(from).constData(), np(to).constData()) == 0;
}
bool bind(const QString& from, const QString& to) {
  return ::mount(np(from).constData(), np(to).constData(), nullptr, MS_BIND, nullptr) == 0;
}

// ---- A chosen file with another name outside the choice ----

struct Linked {
  const char* name;
  const char* fs;
  bool removal;
  bool readOnly = false;  // the backup's file is read-only (0444), as backups often are
  friend void PrintTo(const Linked& c, std::ostream* os) { *os << c.name; }
};

class OutsideLinkTest : public ContainmentTest, public ::testing::WithParamInterface<Linked> {};

// A backup made with hard links (cp -al) shares the chosen file's blocks: overwriting
// them would destroy the backup. The file is kept with its chosen name and named.
TEST_P(OutsideLinkTest, IsNeverWrittenAndIsNamed) {
  const Linked c = GetParam();
  LoopMount* work = chosenOn(QString::fromLatin1(c.fs));
  NEED(work);
  const QString shared = mark(work, QStringLiteral("chosen/shared"), "o-shared", Fate::Outside);
  mark(work, QStringLiteral("chosen/own"), "c-own", Fate::Shredded);
  QDir().mkpath(work->mountPoint() + QStringLiteral("/backup"));
  ASSERT_TRUE(hardLink(shared, work->mountPoint() + QStringLiteral("/backup/shared")));
  const mode_t mode = c.readOnly ? 0444 : 0644;
  ASSERT_EQ(::chmod(np(shared).constData(), mode), 0);
  drop({chosen});
  const QString message = run(c.removal);
  // Not even its mode changes: it is made writable only once it is known to be written.
  EXPECT_EQ(modeOf(work->mountPoint() + QStringLiteral("/backup/shared")), mode);
  EXPECT_TRUE(message.contains(kShared)) << message.toStdString();
  EXPECT_EQ(timesNamed(message, QStringLiteral("/shared")), 1) << message.toStdString();
  QFile backup(work->mountPoint() + QStringLiteral("/backup/shared"));
  ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
  EXPECT_EQ(backup.read(16), QByteArray("ZEVMARK-o-shared"));
  backup.close();
  finish(c.name, message);
}

INSTANTIATE_TEST_SUITE_P(SharedData, OutsideLinkTest,
                         ::testing::Values(Linked{"hardlink_outside_ext4_removal", "ext4", true},
                                           Linked{"hardlink_outside_ext4", "ext4", false},
                                           Linked{"hardlink_outside_xfs_removal", "xfs", true},
                                           Linked{"hardlink_outside_read_only_ext4", "ext4", true, true},
                                           Linked{"hardlink_outside_read_only_xfs", "xfs", false, true}),
                         ByName());

// ---- Every name of a file chosen ----

class AllNamesChosenTest : public ContainmentTest, public ::testing::WithParamInterface<Linked> {};

// Two names of one file inside the added folder, and two added as items of their own:
// written once, every name renamed and (when ticked) deleted.
TEST_P(AllNamesChosenTest, EveryNameGoes) {
  const Linked c = GetParam();
  LoopMount* work = chosenOn(QString::fromLatin1(c.fs));
  NEED(work);
  const QString a = mark(work, QStringLiteral("chosen/a"), "c-a", Fate::Shredded);
  ASSERT_TRUE(hardLink(a, chosen + QStringLiteral("/b")));
  const QString x = mark(work, QStringLiteral("x"), "c-x", Fate::Shredded);
  const QString y = work->mountPoint() + QStringLiteral("/y");
  ASSERT_TRUE(hardLink(x, y));
  drop({chosen, x, y});
  ASSERT_EQ(binPaths().size(), 3);
  const QString message = run(c.removal);
  EXPECT_EQ(message, kDone);
  for (const QString& old : {x, y}) EXPECT_FALSE(QFileInfo::exists(old)) << old.toStdString();
  if (c.removal) {
    EXPECT_TRUE(binPaths().isEmpty());
    EXPECT_EQ(QDir(work->mountPoint()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              QStringList{QStringLiteral("lost+found")});
  } else {
    // Each name has a name of its own.
    const QStringList rows = flatPaths();
    EXPECT_EQ(QSet<QString>(rows.begin(), rows.end()).size(), rows.size()) << rows.join(u' ').toStdString();
    for (const QString& p : rows) EXPECT_TRUE(QFileInfo::exists(p)) << p.toStdString();
  }
  finish(c.name, message);
}

INSTANTIATE_TEST_SUITE_P(SharedData, AllNamesChosenTest,
                         ::testing::Values(Linked{"all_names_chosen_removal", "ext4", true},
                                           Linked{"all_names_chosen_kept", "ext4", false}),
                         ByName());

// ---- A row without an identity ----

// A mount point in the added folder gets a row of its own, without an identity. If the
// mount goes and something else stands at its name by the run (here a hard link to a
// file outside), that is never opened, written, renamed or deleted.
TEST_F(ContainmentTest, ARowWithoutIdentityIsNeverOpened) {
  LoopMount* work = chosenOn(QStringLiteral("ext4"));
  NEED(work);
  mark(work, QStringLiteral("chosen/own"), "c-own", Fate::Shredded);
  const QString outside = mark(work, QStringLiteral("outside"), "o-outside", Fate::Outside);
  const QString mnt = chosen + QStringLiteral("/mnt");
  QDir().mkpath(mnt);
  ASSERT_EQ(::mount("tmpfs", np(mnt).constData(), "tmpfs", 0, "size=1m"), 0);
  drop({chosen});
  ASSERT_EQ(flatPaths().size(), 2);
  ASSERT_EQ(::umount2(np(mnt).constData(), 0), 0);
  ASSERT_TRUE(QDir().rmdir(mnt));
  ASSERT_TRUE(hardLink(outside, mnt));
  const QString message = run(true);
  EXPECT_NE(message, kDone);
  EXPECT_EQ(timesNamed(message, QStringLiteral("/mnt")), 1) << message.toStdString();
  finish("row_without_identity", message);
}

// ---- Mount points chosen ----

// A file of another file system bind-mounted over a name (as containers have) is
// refused at the add, with its reason; the rest of the drop goes on.
TEST_F(ContainmentTest, AFileThatIsAMountPointIsRefusedAtTheAdd) {
  LoopMount* work = image(QStringLiteral("ext4"));
  NEED(work);
  LoopMount* other = image(QStringLiteral("xfs"));
  NEED(other);
  const QString ofile = mark(other, QStringLiteral("ofile"), "o-file", Fate::Outside);
  const QString own = mark(work, QStringLiteral("own"), "c-own", Fate::Shredded);
  const QString bfile = work->mountPoint() + QStringLiteral("/bfile");
  ASSERT_TRUE(QFile(bfile).open(QIODevice::WriteOnly));
  ASSERT_TRUE(bind(ofile, bfile));
  drop({bfile, own});
  ASSERT_FALSE(rt.scripted.shown().empty());
  EXPECT_EQ(rt.scripted.shown()[0].text,
            QStringLiteral("Can not ADD this file or folder.\r\n\r\n") + bfile +
                QStringLiteral("\r\n\r\nIt is a mount point: a file of another file system is mounted "
                               "there; it was not added."));
  EXPECT_EQ(binPaths(), QStringList{own});
  const QString message = run(true);
  EXPECT_EQ(message, kDone);
  finish("file_mount_point_added", message);
}

// A chosen folder that is itself a mount point: its files are shredded, and the folder
// is named as kept, with its reason (no bare access-error box).
TEST_F(ContainmentTest, AChosenFolderThatIsAMountPointIsEmptiedAndNamed) {
  LoopMount* work = image(QStringLiteral("ext4"));
  NEED(work);
  LoopMount* inner = image(QStringLiteral("ext4"));
  NEED(inner);
  mark(inner, QStringLiteral("f"), "c-f", Fate::Shredded);
  mark(inner, QStringLiteral("sub/g"), "c-g", Fate::Shredded);
  chosen = work->mountPoint() + QStringLiteral("/chosen");
  QDir().mkpath(chosen);
  ASSERT_TRUE(bind(inner->mountPoint(), chosen));
  drop({chosen});
  const QString message = run(true);
  EXPECT_TRUE(message.contains(kMountFolder)) << message.toStdString();
  EXPECT_TRUE(message.contains(chosen)) << message.toStdString();
  EXPECT_EQ(rt.scripted.shown().size(), 2u) << "only Proceed? and the end message";
  EXPECT_TRUE(QDir(chosen).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
  finish("chosen_folder_is_mount_point", message);
}

// ---- One folder under several spellings ----

TEST_F(ContainmentTest, OneFolderUnderSeveralSpellingsIsOneItem) {
  LoopMount* work = chosenOn(QStringLiteral("ext4"));
  NEED(work);
  mark(work, QStringLiteral("chosen/a"), "c-a", Fate::Shredded);
  mark(work, QStringLiteral("chosen/sub/b"), "c-b", Fate::Shredded);
  const QString bound = work->mountPoint() + QStringLiteral("/bound");
  QDir().mkpath(bound);
  ASSERT_TRUE(bind(chosen, bound));
  drop({chosen, chosen + QLatin1Char('/'), QLatin1Char('/') + chosen, bound,
        chosen + QStringLiteral("/../chosen")});
  EXPECT_EQ(binPaths(), QStringList{chosen});
  const QString message = run(true);
  EXPECT_EQ(message, kDone);
  EXPECT_EQ(rt.scripted.shown().size(), 2u) << "only Proceed? and the end message";
  finish("one_folder_several_spellings", message);
}

// ---- Where the overwrite cannot be trusted ----

// ext4 keeps a small file's data in its inode, which goes through the journal.
TEST_F(ContainmentTest, ASmallFileKeptInItsInodeIsNamedAsPossiblyRecoverable) {
  LoopMount* work =
      chosenOn(QStringLiteral("ext4"), 32, {}, {QStringLiteral("-O"), QStringLiteral("inline_data")});
  NEED(work);
  mark(work, QStringLiteral("chosen/tiny"), "c-tiny", Fate::Recorded, 40);
  mark(work, QStringLiteral("chosen/large"), "c-large", Fate::Shredded);
  drop({chosen});
  const QString message = run(true);
  EXPECT_TRUE(message.contains(kNotInPlace)) << message.toStdString();
  EXPECT_EQ(timesNamed(message, QStringLiteral("/tiny")), 1) << message.toStdString();
  EXPECT_EQ(timesNamed(message, QStringLiteral("/large")), 0) << message.toStdString();
  finish("ext4_inline_data", message);
}

// Another program writes to a chosen file while the run has it: one that held it open
// from before the run writes after the pass wrote it (at the start, or appending); one
// that opens it while the last pass is writing it (its open waits for the pass to let go
// of its lease) writes at once. What it wrote would be left in freed blocks: the file is
// not deleted and is named, by its present name.
struct Writer {
  const char* name;
  bool append;
  bool opensDuringPass;
  friend void PrintTo(const Writer& c, std::ostream* os) { *os << c.name; }
};

class WrittenDuringRunTest : public ContainmentTest, public ::testing::WithParamInterface<Writer> {};

TEST_P(WrittenDuringRunTest, IsKeptAndNamed) {
  const Writer c = GetParam();
  LoopMount* work = chosenOn(QStringLiteral("ext4"), c.opensDuringPass ? 96 : 32);
  NEED(work);
  // One opened during the pass needs a file several blocks of the channel long, so the
  // pass is still writing it when the other program gets in.
  const QString a =
      mark(work, QStringLiteral("chosen/a"), "c-a", Fate::Recorded, c.opensDuringPass ? 24 << 20 : 12000);
  mark(work, QStringLiteral("chosen/b"), "c-b", Fate::Shredded);
  drop({chosen});
  const QByteArray late = QByteArray("ZEVMARK-c-late-\n").repeated(c.append ? 16384 : 200);
  const int flags = O_WRONLY | (c.append ? O_APPEND : 0) | O_CLOEXEC;
  auto write = [&](int fd) { return ::pwrite(fd, late.constData(), size_t(late.size()), 0) == late.size(); };
  struct stat before {};
  ASSERT_EQ(::stat(np(a).constData(), &before), 0);
  posix::Fd held(c.opensDuringPass ? -1 : ::open(np(a).constData(), flags));
  ASSERT_TRUE(c.opensDuringPass || held);
  std::atomic<bool> wrote{false};
  std::thread writer;
  rt.events().hook = [&] {
    struct stat st {};
    // Once the run's own write has reached the file (its data time moved on; the small
    // file's whole write, which makes it a whole number of lines long).
    if (wrote || writer.joinable() || ::stat(np(a).constData(), &st) != 0 ||
        st.st_mtim.tv_nsec == before.st_mtim.tv_nsec || (!c.opensDuringPass && st.st_size % 4098 != 0))
      return;
    if (c.opensDuringPass) {
      writer = std::thread([&] {
        posix::Fd fd(::open(np(a).constData(), flags));
        wrote = fd && write(fd.get());
      });
    } else {
      ::usleep(20000);  // a moment later: file times move in clock ticks
      wrote = write(held.get());
    }
  };
  const QString message = run(true);
  rt.events().hook = nullptr;
  if (writer.joinable()) writer.join();
  held.reset();
  ASSERT_TRUE(wrote);
  EXPECT_TRUE(message.contains(QStringLiteral("1 file(s) were ") + kChanged)) << message.toStdString();
  EXPECT_EQ(binPaths().size(), 1);
  EXPECT_EQ(flatPaths().size(), 1);
  markers_.push_back({a, QByteArray("ZEVMARK-c-late-"), work, names_[0], Fate::Recorded, {}});
  finish(c.name, message);
}

INSTANTIATE_TEST_SUITE_P(SharedData, WrittenDuringRunTest,
                         ::testing::Values(Writer{"written_during_run_append", true, false},
                                           Writer{"written_during_run_at_offset", false, false},
                                           Writer{"opened_during_last_pass_append", true, true},
                                           Writer{"opened_during_last_pass_at_offset", false, true}),
                         ByName());

// ---- Blocks shared with other copies ----

// On xfs, `cp` makes reflinked copies: a write to a shared block gets a new block and the
// old one keeps the data for the other copy (and, once that copy is written or deleted
// too, in freed blocks). Such a file is written all the same, named with that reason, and
// the completion text does not show; a copy outside the choice keeps every byte.
TEST_F(ContainmentTest, AFileSharingBlocksWithACopyIsNamed) {
  LoopMount* work = chosenOn(QStringLiteral("xfs"));
  NEED(work);
  const QString a = mark(work, QStringLiteral("chosen/a"), "c-a", Fate::Recorded, 64 * 1024);
  ASSERT_TRUE(reflink(a, chosen + QStringLiteral("/a-copy")));
  mark(work, QStringLiteral("chosen/own"), "c-own", Fate::Shredded);
  const QString orig = mark(work, QStringLiteral("outside"), "o-orig", Fate::Outside, 64 * 1024);
  ASSERT_TRUE(reflink(orig, chosen + QStringLiteral("/copy-of-outside")));
  const QByteArray outsideBefore = readAll(orig);
  drop({chosen});
  const QString message = run(true);
  EXPECT_TRUE(message.contains(kSharedBlocks)) << message.toStdString();
  for (const char* name : {"/a", "/copy-of-outside"})
    EXPECT_EQ(timesNamed(message, QLatin1String(name)), 1) << name << ": " << message.toStdString();
  // The second copy shares nothing any more once the first one's new blocks are in place;
  // then it is overwritten where it lies. Either way it is named at most once.
  EXPECT_LE(timesNamed(message, QStringLiteral("/a-copy")), 1) << message.toStdString();
  EXPECT_EQ(timesNamed(message, QStringLiteral("/own")), 0) << message.toStdString();
  EXPECT_EQ(readAll(orig), outsideBefore);
  finish("reflinked_copies_xfs", message);
}

// On xfs a file that was copied (a reflink), edited and whose copy was deleted shares
// nothing any more, but the edit left copy-on-write space reserved around what it
// changed, and xfs goes on writing there: new blocks, the old ones freed with the data.
// Either the write is made to land where the data is, or the file is named.
TEST_F(ContainmentTest, AFileEditedAfterACopyLandsInPlaceOrIsNamed) {
  LoopMount* work = chosenOn(QStringLiteral("xfs"));
  NEED(work);
  const QString a = mark(work, QStringLiteral("chosen/a"), "c-a", Fate::Recorded, 48 * 1024);
  mark(work, QStringLiteral("chosen/own"), "c-own", Fate::Shredded);
  const QString copy = work->mountPoint() + QStringLiteral("/copy");
  ASSERT_TRUE(reflink(a, copy));
  {
    posix::Fd fd(::open(np(a).constData(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::pwrite(fd.get(), "EDITED\n", 7, 24 * 1024), 7);
    ASSERT_EQ(::fsync(fd.get()), 0);
  }
  ASSERT_TRUE(QFile::remove(copy));
  drop({chosen});
  const QString message = run(true);
  // Landed in place: the completion text, and finish() then finds no marker. Otherwise
  // named, once, with the reason.
  if (message != kDone) {
    EXPECT_TRUE(message.contains(kNotInPlace)) << message.toStdString();
    EXPECT_EQ(timesNamed(message, QStringLiteral("/a")), 1) << message.toStdString();
  }
  EXPECT_EQ(timesNamed(message, QStringLiteral("/own")), 0) << message.toStdString();
  finish("copied_edited_copy_deleted_xfs", message);
}

// Another program cuts a chosen file short after the add, before the run reaches it: the
// blocks it let go of held chosen data that no pass reaches. Kept and named.
TEST_F(ContainmentTest, AFileCutShortBeforeTheRunIsNamed) {
  LoopMount* work = chosenOn(QStringLiteral("ext4"));
  NEED(work);
  mark(work, QStringLiteral("chosen/a"), "c-a", Fate::Shredded);
  const QString b = mark(work, QStringLiteral("chosen/b"), "c-b", Fate::Recorded, 48 * 1024);
  drop({chosen});
  settle();
  ASSERT_EQ(::truncate(np(b).constData(), 4096), 0);
  const QString message = run(true);
  EXPECT_NE(message, kDone);
  // Named once, by its present (random) name: it stays, and that is where it is.
  EXPECT_TRUE(message.contains(QStringLiteral("1 file(s) were ") + kChanged)) << message.toStdString();
  EXPECT_EQ(flatPaths().size(), 1);
  finish("cut_short_before_the_run", message);
}

// ---- A file written again after the add ----

// Another program writes a chosen file again as `cp other chosen` does (cut to nothing, then
// written to its old size) after the add: the blocks that held the chosen lines were let go
// of, and the pass writes over new ones. The file is kept and named; the completion text
// shows only when no chosen line is left on the disk.
bool cutAndWrite(const QString& path, const QByteArray& bytes) {
  posix::Fd fd(::open(np(path).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  return fd && ::write(fd.get(), bytes.constData(), size_t(bytes.size())) == bytes.size();
}

struct Rewrite {
  const char* name;
  const char* fs;
  // When: before the run; while the run works on an earlier file; at the line loop's first
  // yield over the file (a 40 KB file, written whole at its end).
  enum { AfterTheAdd, DuringEarlierFiles, AtTheFirstYield } when;
  friend void PrintTo(const Rewrite& c, std::ostream* os) { *os << c.name; }
};

class RewrittenTest : public ContainmentTest, public ::testing::WithParamInterface<Rewrite> {};

TEST_P(RewrittenTest, IsKeptAndNamed) {
  const Rewrite c = GetParam();
  LoopMount* work = chosenOn(QString::fromLatin1(c.fs));
  NEED(work);
  const int size = c.when == Rewrite::AtTheFirstYield ? 40 * 1024 : 400 * 16;
  const QString x = mark(work, QStringLiteral("chosen/x"), "c-x", Fate::Recorded, size);
  // Two files, for a rewrite while the run works on the other one (whichever comes first).
  const QString y = c.when == Rewrite::DuringEarlierFiles
                        ? mark(work, QStringLiteral("chosen/y"), "c-y", Fate::Recorded, size)
                        : QString();
  const QString outside = mark(work, QStringLiteral("outside"), "o-outside", Fate::Outside);
  ASSERT_EQ(::chmod(np(outside).constData(), 0640), 0);
  drop({chosen});
  const double xLines = double(QFileInfo(x).size()) / 4080.0;  // the bar's maximum while x is written
  QString rewritten;
  auto write = [&](const QString& path) {
    rewritten = path;
    const qint64 now = QFileInfo(path).size();
    const QByteArray again = QByteArray("ZEVMARK-c-again-\n").repeated(int(now / 17 + 1)).left(now);
    EXPECT_TRUE(cutAndWrite(path, again)) << path.toStdString();
    EXPECT_EQ(QFileInfo(path).size(), now);
  };
  if (c.when == Rewrite::AfterTheAdd) {
    settle();
    write(x);
  }
  rt.events().hook = [&] {
    if (!rewritten.isEmpty()) return;
    if (c.when == Rewrite::DuringEarlierFiles) {
      // An earlier file is written and renamed; the other is not reached yet.
      const bool xDone = !QFileInfo::exists(x), yDone = !QFileInfo::exists(y);
      if (xDone != yDone) write(xDone ? y : x);
    } else if (c.when == Rewrite::AtTheFirstYield && std::abs(page->pbFile->max() - xLines) < 1e-3) {
      write(x);
    }
  };
  const QString message = run(true);
  rt.events().hook = nullptr;
  ASSERT_FALSE(rewritten.isEmpty()) << "the other program never wrote";
  EXPECT_TRUE(message.contains(QStringLiteral("1 file(s) were ") + kChanged)) << message.toStdString();
  EXPECT_EQ(flatPaths().size(), 1);
  EXPECT_EQ(modeOf(outside), mode_t(0640));
  finish(c.name, message);
}

INSTANTIATE_TEST_SUITE_P(
    SharedData, RewrittenTest,
    ::testing::Values(Rewrite{"rewritten_after_add_ext4", "ext4", Rewrite::AfterTheAdd},
                      Rewrite{"rewritten_after_add_xfs", "xfs", Rewrite::AfterTheAdd},
                      Rewrite{"rewritten_during_earlier_files_ext4", "ext4", Rewrite::DuringEarlierFiles},
                      Rewrite{"rewritten_during_earlier_files_xfs", "xfs", Rewrite::DuringEarlierFiles},
                      Rewrite{"cut_at_first_yield_ext4", "ext4", Rewrite::AtTheFirstYield},
                      Rewrite{"cut_at_first_yield_xfs", "xfs", Rewrite::AtTheFirstYield}),
    ByName());

// ---- A file the user may write but not read ----

// A chosen file of 24 MiB that another program holds open (so the pass gets no lease and
// must read the file back) and writes at its start once the pass's first block is in. The
// user's own file (0200) is made readable for the pass and gets its mode back, as it stays;
// another user's file this one may write but not read cannot be read back: it is named as
// not verifiable, never taken as the run's own.
struct WriteOnly {
  const char* name;
  bool othersFile;  // owned by another user, mode 0002, the run without root's reading rights
  friend void PrintTo(const WriteOnly& c, std::ostream* os) { *os << c.name; }
};

class WriteOnlyTest : public ContainmentTest, public ::testing::WithParamInterface<WriteOnly> {};

TEST_P(WriteOnlyTest, IsNamedWhenAnotherProgramWritesIt) {
  const WriteOnly c = GetParam();
  LoopMount* work = chosenOn(QStringLiteral("ext4"), 96);
  NEED(work);
  const QString w = mark(work, QStringLiteral("chosen/w"), "c-w", Fate::Recorded, 24 << 20);
  mark(work, QStringLiteral("chosen/plain"), "c-plain", Fate::Shredded);
  const QString outside = mark(work, QStringLiteral("outside"), "o-outside", Fate::Outside);
  const mode_t mode = c.othersFile ? 0002 : 0200;
  if (c.othersFile) {
    ASSERT_EQ(::chown(np(w).constData(), 65534, 65534), 0);
  }
  ASSERT_EQ(::chmod(np(w).constData(), mode), 0);
  posix::Fd held(::open(np(w).constData(), O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(held);
  struct stat before {};
  ASSERT_EQ(::stat(np(w).constData(), &before), 0);
  const QByteArray late = QByteArray("ZEVMARK-c-late-\n").repeated(200);
  bool wrote = false;
  // Once the pass's first block is in (the data time moved on): at the file's start,
  // which that block covered already.
  rt.events().hook = [&] {
    struct stat st {};
    if (wrote || ::stat(np(w).constData(), &st) != 0 || st.st_mtim.tv_nsec == before.st_mtim.tv_nsec) return;
    wrote = ::pwrite(held.get(), late.constData(), size_t(late.size()), 0) == late.size();
  };
  QString message;
  {
    std::optional<NoDacOverride> user;
    if (c.othersFile) {
      user.emplace();
      if (!user->ok()) {
        GTEST_SKIP() << "cannot drop the capabilities that read any file";
      }
      ASSERT_FALSE(posix::Fd(::open(np(w).constData(), O_RDONLY | O_CLOEXEC)))
          << "the file is still readable";
    }
    drop({chosen});
    message = run(true);
  }
  rt.events().hook = nullptr;
  held.reset();
  ASSERT_TRUE(wrote);
  EXPECT_TRUE(message.contains(QStringLiteral("1 file(s) were ") + kChanged)) << message.toStdString();
  const QStringList rows = flatPaths();
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(modeOf(rows[0]), mode);
  EXPECT_EQ(modeOf(outside), mode_t(0644));
  markers_.push_back({w, QByteArray("ZEVMARK-c-late-"), work, names_[0], Fate::Recorded, {}});
  finish(c.name, message);
}

INSTANTIATE_TEST_SUITE_P(SharedData, WriteOnlyTest,
                         ::testing::Values(WriteOnly{"write_only_own_0200_ext4", false},
                                           WriteOnly{"write_only_other_users_ext4", true}),
                         ByName());

// ---- Identities without birth times ----

// ext4 with 128-byte inodes keeps no birth time, and a file made where a deleted one was
// gets its inode number at once. The file made after the add is not the user's choice:
// never written, renamed or deleted; the chosen one is named.
TEST_F(ContainmentTest, AFileMadeAgainAtTheSamePathIsNotTheChosenOne) {
  LoopMount* work = chosenOn(QStringLiteral("ext4"), 32, {}, {QStringLiteral("-I"), QStringLiteral("128")});
  NEED(work);
  const QString x = mark(work, QStringLiteral("chosen/x"), "c-x", Fate::Recorded);
  mark(work, QStringLiteral("chosen/y"), "c-y", Fate::Shredded);
  drop({chosen});
  settle();
  const ino_t ino = inodeOf(x);
  ASSERT_TRUE(QFile::remove(x));
  const QString again = mark(work, QStringLiteral("chosen/x"), "o-again", Fate::Outside);
  if (inodeOf(again) != ino) GTEST_SKIP() << "the new file got another inode number";
  const QByteArray content = readAll(again);
  const QString message = run(true);
  EXPECT_NE(message, kDone);
  EXPECT_EQ(timesNamed(message, QStringLiteral("/x")), 1) << message.toStdString();
  // It keeps its name and bytes, in the added folder under its new name.
  const QStringList rows = flatPaths();
  ASSERT_EQ(rows.size(), 1);
  EXPECT_TRUE(rows[0].endsWith(QStringLiteral("/x"))) << rows[0].toStdString();
  EXPECT_EQ(readAll(rows[0]), content);
  finish("inode_reused_ext4_128", message);
}

// ---- Each missed file named once, where it is ----

// A file reached through its added folder and as an item of its own is one file; one that
// another program moved within the added folder is named where it is now.
TEST_F(ContainmentTest, AMissedFileIsNamedOnceWhereItIs) {
  LoopMount* work = chosenOn(QStringLiteral("ext4"));
  NEED(work);
  const QString fixed = mark(work, QStringLiteral("chosen/fixed"), "c-fixed", Fate::Missed);
  const QString moved = mark(work, QStringLiteral("chosen/sub/moved"), "c-moved", Fate::Missed, 12000,
                             QStringLiteral("/elsewhere"));
  mark(work, QStringLiteral("chosen/own"), "c-own", Fate::Shredded);
  ASSERT_TRUE(setInodeFlag(fixed, FS_IMMUTABLE_FL, true));  // can be neither written nor deleted
  drop({chosen, fixed});
  ASSERT_EQ(binPaths().size(), 2);
  ASSERT_TRUE(QFile::rename(moved, chosen + QStringLiteral("/elsewhere")));
  const QString message = run(true);
  for (const QString& p : flatPaths()) setInodeFlag(p, FS_IMMUTABLE_FL, false);
  EXPECT_EQ(timesNamed(message, QStringLiteral("/fixed")), 1) << message.toStdString();
  EXPECT_EQ(timesNamed(message, QStringLiteral("/elsewhere")), 1) << message.toStdString();
  EXPECT_EQ(timesNamed(message, QStringLiteral("/sub/moved")), 0) << message.toStdString();
  finish("missed_named_once_where_it_is", message);
}

}  // namespace
}  // namespace zev::test
