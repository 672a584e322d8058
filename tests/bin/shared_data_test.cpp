// Data the user's choice shares with names outside it, and runs whose success would be
// false: hard links, rows without an identity, mount points chosen or met, one folder
// under several spellings, small files kept in the inode, and a file another program
// writes to during the run. Real bin page on loop-mounted images (as root), markers
// counted in the raw images afterwards, as the containment cases do.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "containment_fixture.h"

namespace zev::test {
namespace {

const QString kShared = QStringLiteral("other names outside your choice");
const QString kChanged = QStringLiteral("written to by another program");
const QString kMountFolder = QStringLiteral("because they are mount points");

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
  drop({chosen});
  const QString message = run(c.removal);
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
                                           Linked{"hardlink_outside_xfs_removal", "xfs", true}),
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

// Another program writes to a file after the run wrote it (appends, or writes over it):
// the file is not deleted (what it wrote would be left in freed blocks) and is named.
struct Writer {
  const char* name;
  bool append;
  friend void PrintTo(const Writer& c, std::ostream* os) { *os << c.name; }
};

class WrittenDuringRunTest : public ContainmentTest, public ::testing::WithParamInterface<Writer> {};

TEST_P(WrittenDuringRunTest, IsKeptAndNamed) {
  const Writer c = GetParam();
  LoopMount* work = chosenOn(QStringLiteral("ext4"));
  NEED(work);
  const QString a = mark(work, QStringLiteral("chosen/a"), "c-a", Fate::Shredded);
  mark(work, QStringLiteral("chosen/b"), "c-b", Fate::Shredded);
  drop({chosen});
  posix::Fd writer(::open(np(a).constData(), O_WRONLY | (c.append ? O_APPEND : 0) | O_CLOEXEC));
  ASSERT_TRUE(writer);
  const QByteArray late = QByteArray("ZEVMARK-c-late-\n").repeated(c.append ? 900 : 200);
  bool wrote = false;
  rt.events().hook = [&] {
    struct stat st {};
    // Once the run's own write has reached the file, the other program writes, a moment
    // later (file times move in clock ticks of a few milliseconds).
    if (wrote || ::fstat(writer.get(), &st) != 0 || st.st_size == 12000 || st.st_size % 4098 != 0) return;
    ::usleep(20000);
    wrote = ::pwrite(writer.get(), late.constData(), size_t(late.size()), 0) == late.size();
  };
  const QString message = run(true);
  rt.events().hook = nullptr;
  writer.reset();
  ASSERT_TRUE(wrote);
  EXPECT_TRUE(message.contains(kChanged)) << message.toStdString();
  EXPECT_EQ(binPaths().size(), 1);
  EXPECT_EQ(flatPaths().size(), 1);
  markers_.push_back({a, QByteArray("ZEVMARK-c-late-"), work, names_[0], Fate::Recorded, {}});
  finish(c.name, message);
}

INSTANTIATE_TEST_SUITE_P(SharedData, WrittenDuringRunTest,
                         ::testing::Values(Writer{"written_during_run_append", true},
                                           Writer{"written_during_run_at_offset", false}),
                         ByName());

}  // namespace
}  // namespace zev::test
