// A file-shredding run stays inside the user's choice and its end message tells the
// truth. Each case runs the real bin page on loop-mounted images (as root), with
// marker lines written into the chosen files and into files outside the choice; after
// unmounting, the raw images are searched: outside markers must all be kept, chosen
// markers must be gone wherever the run claims success, and whatever was not
// shredded must be named in the end message. Each case prints its marker counts and
// end message as "[ table ]" lines.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mount.h>

#include "containment_fixture.h"

namespace zev::test {
namespace {

// ---- A link dropped as a folder ----

struct LinkDrop {
  const char* name;
  bool trailingSlash;
  bool deleteAll;  // removal through "DELETE ALL" after the run instead of ticked
  friend void PrintTo(const LinkDrop& c, std::ostream* os) { *os << c.name; }
};

class LinkDropTest : public ContainmentTest, public ::testing::WithParamInterface<LinkDrop> {};

TEST_P(LinkDropTest, IsRefusedAndItsTargetUntouched) {
  const LinkDrop c = GetParam();
  LoopMount* work = image(QStringLiteral("ext4"));
  NEED(work);
  LoopMount* other = image(QStringLiteral("xfs"));
  NEED(other);
  const QString target = other->mountPoint() + QStringLiteral("/target");
  mark(other, QStringLiteral("target/top"), "o-top", Fate::Outside);
  mark(other, QStringLiteral("target/deep/low"), "o-low", Fate::Outside);
  const QString real = mark(work, QStringLiteral("real"), "c-real", Fate::Shredded);
  const QString link = work->mountPoint() + QStringLiteral("/link");
  ASSERT_EQ(::symlink(np(target).constData(), np(link).constData()), 0);

  drop({c.trailingSlash ? link + QLatin1Char('/') : link, real});
  ASSERT_FALSE(rt.scripted.shown().empty());
  EXPECT_EQ(rt.scripted.shown()[0].text,
            QStringLiteral("Can not ADD this file or folder.\r\n\r\n") + link +
                QStringLiteral("\r\n\r\nIt is a symbolic link; what it points to "
                               "was not added."));
  EXPECT_EQ(binPaths(), QStringList{real});

  const QString message = run(!c.deleteAll);
  EXPECT_EQ(message, kDone);
  if (c.deleteAll) {
    const size_t shown = rt.scripted.shown().size();
    page->cmd_DELall->click();
    EXPECT_EQ(rt.scripted.shown().size(), shown) << "DELETE ALL told something";
  }
  EXPECT_TRUE(binPaths().isEmpty());
  EXPECT_EQ(nodeState(link).mode & S_IFMT, mode_t(S_IFLNK));
  EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/top")));
  EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/deep/low")));
  finish(c.name, message);
}

INSTANTIATE_TEST_SUITE_P(Containment, LinkDropTest,
                         ::testing::Values(LinkDrop{"link_slash_removal", true, false},
                                           LinkDrop{"link_slash_delete_all", true, true},
                                           LinkDrop{"link_removal", false, false},
                                           LinkDrop{"link_delete_all", false, true}),
                         ByName());

// ---- Folders swapped for links after the add ----

class ContainmentSwapTest : public ContainmentTest {
 protected:
  // An added folder whose subfolder is swapped, after the add, for a link to a folder
  // of another image holding the same names; the run with removal ticked. Returns the
  // end message.
  QString swapSubfolder() {
    LoopMount* work = chosenOn(QStringLiteral("ext4"));
    LoopMount* other = image(QStringLiteral("ext4"));
    if (!work || !other) return {};
    target = other->mountPoint() + QStringLiteral("/target");
    mark(work, QStringLiteral("chosen/top"), "c-top", Fate::Shredded);
    mark(work, QStringLiteral("chosen/sub/in"), "c-in", Fate::Missed);
    // The same names below the link's target: a path reopened by its text lands here.
    mark(other, QStringLiteral("target/in"), "o-in", Fate::Outside);
    mark(other, QStringLiteral("target/sub/in"), "o-sub-in", Fate::Outside);
    drop({chosen});
    EXPECT_EQ(flatPaths().size(), 2);
    EXPECT_EQ(::rename(np(chosen + QStringLiteral("/sub")).constData(),
                       np(chosen + QStringLiteral("/moved")).constData()),
              0);
    EXPECT_EQ(::symlink(np(target).constData(), np(chosen + QStringLiteral("/sub")).constData()), 0);
    return run(true);
  }
  QString target;
};

TEST_F(ContainmentSwapTest, SubfolderSwappedForALinkAfterTheAdd) {
  const QString message = swapSubfolder();
  NEED(!chosen.isEmpty());
  EXPECT_NE(message, kDone);
  // Named where it is now (the folder it was in was moved within the added folder), below
  // the folder's new name.
  EXPECT_TRUE(namedBelowNewName(message, QStringLiteral("/moved/in"))) << message.toStdString();
  EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/in")));
  EXPECT_TRUE(QFileInfo::exists(target + QStringLiteral("/sub/in")));
  finish("subfolder-swapped-for-link", message);
}

// The deletion meets the row whose folder is now a link first (it walks the rows
// bottom-up): no "76 Path not found" box, the row stays and is named once, and the
// deletion goes on to the shredded "top".
TEST_F(ContainmentSwapTest, DeletionGoesOnPastAnUnreachableRow) {
  const QString message = swapSubfolder();
  NEED(!chosen.isEmpty());
  EXPECT_EQ(rt.scripted.shown().size(), 2u) << rt.scripted.shown()[1].text.toStdString();
  EXPECT_EQ(flatPaths().size(), 1) << "the shredded file was not deleted";
  EXPECT_EQ(timesNamed(message, QStringLiteral("/moved/in")), 1) << message.toStdString();
  finish("subfolder-swapped-for-link-deletion", message);
}

TEST_F(ContainmentTest, AddedFolderSwappedForALinkAfterTheAdd) {
  LoopMount* work = chosenOn(QStringLiteral("ext4"));
  NEED(work);
  LoopMount* other = image(QStringLiteral("xfs"));
  NEED(other);
  mark(work, QStringLiteral("chosen/top"), "c-top", Fate::Missed);
  mark(work, QStringLiteral("chosen/sub/in"), "c-in", Fate::Missed);
  mark(other, QStringLiteral("target/top"), "o-top", Fate::Outside);
  mark(other, QStringLiteral("target/sub/in"), "o-in", Fate::Outside);
  drop({chosen});
  ASSERT_EQ(flatPaths().size(), 2);

  ASSERT_EQ(::rename(np(chosen).constData(), np(chosen + QStringLiteral(".moved")).constData()), 0);
  ASSERT_EQ(
      ::symlink(np(other->mountPoint() + QStringLiteral("/target")).constData(), np(chosen).constData()), 0);
  const QString message = run(true);
  EXPECT_NE(message, kDone);
  EXPECT_TRUE(QFileInfo::exists(other->mountPoint() + QStringLiteral("/target/top")));
  EXPECT_TRUE(QFileInfo::exists(other->mountPoint() + QStringLiteral("/target/sub/in")));
  EXPECT_EQ(nodeState(chosen).mode & S_IFMT, mode_t(S_IFLNK));
  finish("added-folder-swapped-for-link", message);
}

// ---- Mount points inside an added folder ----

TEST_F(ContainmentTest, MountsInsideAnAddedFolderAreNeverEntered) {
  LoopMount* work = chosenOn(QStringLiteral("ext4"));
  NEED(work);
  LoopMount* other = image(QStringLiteral("xfs"));
  NEED(other);
  const QString o = other->mountPoint();
  mark(work, QStringLiteral("chosen/own"), "c-own", Fate::Shredded);
  mark(other, QStringLiteral("odir/a"), "o-dir-a", Fate::Outside);
  mark(other, QStringLiteral("odir/sub/b"), "o-dir-b", Fate::Outside);
  mark(other, QStringLiteral("ofile"), "o-file", Fate::Outside);
  // A device-node tree, as a chroot has /dev.
  QDir().mkpath(o + QStringLiteral("/devtree/pts"));
  struct Node {
    const char* name;
    mode_t mode;
    dev_t dev;
  };
  const Node nodes[] = {{"null", S_IFCHR | 0666, makedev(1, 3)},
                        {"zero", S_IFCHR | 0666, makedev(1, 5)},
                        {"loop9", S_IFBLK | 0660, makedev(7, 9)},
                        {"pts/tty", S_IFCHR | 0620, makedev(5, 0)},
                        {"fifo", S_IFIFO | 0600, 0}};
  std::vector<NodeState> before;
  for (const Node& n : nodes) {
    const QString p = o + QStringLiteral("/devtree/") + QLatin1String(n.name);
    ASSERT_EQ(::mknod(np(p).constData(), n.mode, n.dev), 0) << n.name;
    before.push_back(nodeState(p));
  }
  for (const char* d : {"chosen/bdir", "chosen/dev"})
    QDir().mkpath(work->mountPoint() + QLatin1Char('/') + QLatin1String(d));
  {
    QFile f(chosen + QStringLiteral("/bfile"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  const std::pair<QString, QString> binds[] = {
      {o + QStringLiteral("/odir"), chosen + QStringLiteral("/bdir")},
      {o + QStringLiteral("/ofile"), chosen + QStringLiteral("/bfile")},
      {o + QStringLiteral("/devtree"), chosen + QStringLiteral("/dev")}};
  for (const auto& [from, to] : binds)
    ASSERT_EQ(::mount(np(from).constData(), np(to).constData(), nullptr, MS_BIND, nullptr), 0)
        << to.toStdString() << ": " << std::strerror(errno);

  drop({chosen});
  const QString message = run(true);
  EXPECT_NE(message, kDone);
  // Each mount point is named once, below the folder's new name: the run neither enters nor deletes it, and
  // does not name it again as not deleted.
  for (const char* mp : {"/bdir", "/bfile", "/dev"}) {
    EXPECT_TRUE(namedBelowNewName(message, QLatin1String(mp))) << mp << ": " << message.toStdString();
    EXPECT_EQ(timesNamed(message, QLatin1String(mp)), 1) << mp;
  }
  // Everything of the other file system is where it was, seen through its own mount.
  for (size_t i = 0; i < std::size(nodes); ++i)
    EXPECT_EQ(nodeState(o + QStringLiteral("/devtree/") + QLatin1String(nodes[i].name)), before[i])
        << nodes[i].name;
  for (const char* f : {"/odir/a", "/odir/sub/b", "/ofile"})
    EXPECT_TRUE(QFileInfo::exists(o + QLatin1String(f))) << f;
  finish("bind-mounts-inside-added-folder", message);
}

// ---- A listed file swapped for a FIFO with a reader or a device node ----

struct NodeSwap {
  const char* name;
  bool fifo;      // else a character device (a clone of /dev/null)
  bool inFolder;  // else added by itself
  bool removal;
  friend void PrintTo(const NodeSwap& c, std::ostream* os) { *os << c.name; }
};

class NodeSwapTest : public ContainmentTest, public ::testing::WithParamInterface<NodeSwap> {};

// Whether an inotify queue holds a write to, or the close of a writer of, its object.
bool writtenTo(int watch) {
  alignas(inotify_event) char buf[4096];
  bool written = false;
  for (ssize_t n; (n = ::read(watch, buf, sizeof buf)) > 0;) {
    for (char* p = buf; p < buf + n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(p);
      written = written || (ev->mask & (IN_MODIFY | IN_CLOSE_WRITE)) != 0;
      p += sizeof(inotify_event) + ev->len;
    }
  }
  return written;
}

TEST_P(NodeSwapTest, IsNeverOpenedForWritingAndCountedMissed) {
  const NodeSwap c = GetParam();
  LoopMount* work = chosenOn(QStringLiteral("ext4"));
  NEED(work);
  mark(work, QStringLiteral("chosen/ok"), "c-ok", Fate::Shredded);
  const QString victim = mark(work, QStringLiteral("chosen/victim"), "c-victim", Fate::Missed);
  mark(work, QStringLiteral("keep/other"), "o-other", Fate::Outside);
  drop(c.inFolder ? QStringList{chosen} : QStringList{victim, chosen + QStringLiteral("/ok")});

  settle();  // the victim's data is on the disk before its name goes to the node
  ASSERT_EQ(::unlink(np(victim).constData()), 0);
  ASSERT_EQ(
      ::mknod(np(victim).constData(), c.fifo ? S_IFIFO | 0666 : S_IFCHR | 0666, c.fifo ? 0 : makedev(1, 3)),
      0);
  posix::Fd reader;
  if (c.fifo) reader.reset(::open(np(victim).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(!c.fifo || reader);
  // Any open for writing ends with a close-write event on the node.
  posix::Fd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_TRUE(watch);
  ASSERT_GE(::inotify_add_watch(watch.get(), np(victim).constData(), IN_MODIFY | IN_CLOSE_WRITE), 0);

  const QString message = run(c.removal);
  EXPECT_FALSE(writtenTo(watch.get())) << "the node was opened for writing";
  if (c.fifo) {
    char buf[64];
    EXPECT_LT(::read(reader.get(), buf, sizeof buf), 1) << "the reader got data";
  }
  EXPECT_NE(message, kDone);
  EXPECT_TRUE(message.startsWith(QStringLiteral("1 file could not be shredded."))) << message.toStdString();
  // Named once, by where it is now (below the folder's new name when it was in a folder): a file that was not
  // shredded is never deleted, so it is not named again as not deleted.
  EXPECT_TRUE(c.inFolder ? namedBelowNewName(message, QStringLiteral("/victim")) : message.contains(victim))
      << message.toStdString();
  EXPECT_EQ(timesNamed(message, QStringLiteral("/victim")), 1) << message.toStdString();
  // Named as not shredded: so it must still be there.
  const QString now =
      c.inFolder && !binPaths().isEmpty() ? binPaths()[0] + QStringLiteral("/victim") : victim;
  EXPECT_EQ(nodeState(now).mode & S_IFMT, c.fifo ? mode_t(S_IFIFO) : mode_t(S_IFCHR)) << now.toStdString();
  reader.reset();
  finish(c.name, message);
}

INSTANTIATE_TEST_SUITE_P(Containment, NodeSwapTest,
                         ::testing::Values(NodeSwap{"fifo_with_reader_in_folder", true, true, false},
                                           NodeSwap{"fifo_with_reader_alone", true, false, true},
                                           NodeSwap{"null_clone_in_folder", false, true, false},
                                           NodeSwap{"null_clone_alone", false, false, true},
                                           // With removal the folder walk leaves the node too.
                                           NodeSwap{"fifo_with_reader_in_folder_removal", true, true, true},
                                           NodeSwap{"null_clone_in_folder_removal", false, true, true}),
                         ByName());

// A single file bind-mounted over an entry of an added folder is neither opened for
// writing nor made writable first: the other file system's file keeps its mode.
TEST_F(ContainmentTest, AFileMountedInAFolderIsNeverOpenedForWriting) {
  LoopMount* work = chosenOn(QStringLiteral("ext4"));
  NEED(work);
  LoopMount* other = image(QStringLiteral("xfs"));
  NEED(other);
  mark(work, QStringLiteral("chosen/own"), "c-own", Fate::Shredded);
  const QString ofile = mark(other, QStringLiteral("ofile"), "o-file", Fate::Outside);
  ASSERT_EQ(::chmod(np(ofile).constData(), 0400), 0);
  const QString bfile = chosen + QStringLiteral("/bfile");
  ASSERT_TRUE(QFile(bfile).open(QIODevice::WriteOnly));
  ASSERT_EQ(::mount(np(ofile).constData(), np(bfile).constData(), nullptr, MS_BIND, nullptr), 0);
  posix::Fd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_GE(::inotify_add_watch(watch.get(), np(ofile).constData(), IN_MODIFY | IN_CLOSE_WRITE), 0);
  drop({chosen});
  const QString message = run(true);
  EXPECT_FALSE(writtenTo(watch.get())) << "the other file system's file was opened for writing";
  struct stat st {};
  ASSERT_EQ(::stat(np(ofile).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0400u);
  finish("bind-mounted-file-mode", message);
}

// ---- Files the listing did not see ----

TEST_F(ContainmentTest, FilesCreatedAfterTheAddStayAndAreNamed) {
  LoopMount* work = chosenOn(QStringLiteral("ext4"));
  NEED(work);
  mark(work, QStringLiteral("chosen/listed"), "c-listed", Fate::Shredded);
  mark(work, QStringLiteral("chosen/sub/listed2"), "c-listed2", Fate::Shredded);
  drop({chosen});
  ASSERT_EQ(flatPaths().size(), 2);
  mark(work, QStringLiteral("chosen/late"), "c-late", Fate::Missed);
  mark(work, QStringLiteral("chosen/sub/late2"), "c-late2", Fate::Missed);
  mark(work, QStringLiteral("chosen/newdir/late3"), "c-late3", Fate::Missed);

  const QString message = run(true);
  EXPECT_NE(message, kDone);
  EXPECT_TRUE(message.contains(QStringLiteral("were not deleted because they were not shredded")))
      << message.toStdString();
  // What stays keeps its folders: the renamed added folder holds the three late files.
  ASSERT_EQ(binPaths().size(), 1);
  const QString renamed = binPaths()[0];
  for (const char* f : {"/late", "/sub/late2", "/newdir/late3"})
    EXPECT_TRUE(QFileInfo::exists(renamed + QLatin1String(f))) << f;
  finish("created-after-add-removal", message);
}

TEST_F(ContainmentTest, FilesCreatedAfterTheAddWithoutRemovalStayAndAreNamed) {
  LoopMount* work = chosenOn(QStringLiteral("ext4"));
  NEED(work);
  mark(work, QStringLiteral("chosen/listed"), "c-listed", Fate::Shredded);
  drop({chosen});
  // Files created after the add are not listed and stay intact; the run without removal looks over the added
  // folder at its end and names them, so it does not claim completion.
  mark(work, QStringLiteral("chosen/late"), "c-late", Fate::Missed);
  mark(work, QStringLiteral("chosen/newdir/late2"), "c-late2", Fate::Missed);
  const QString message = run(false);
  EXPECT_TRUE(message.startsWith(QStringLiteral("2 item(s) in the added folders were not shredded")))
      << message.toStdString();
  EXPECT_EQ(rt.scripted.last().icon, MsgIcon::Critical);
  for (const char* f : {"/late", "/newdir/late2"})
    EXPECT_TRUE(namedBelowNewName(message, QLatin1String(f))) << f << ": " << message.toStdString();
  finish("created-after-add-no-removal", message);
}

struct Unreadable {
  const char* name;
  bool removal;
  friend void PrintTo(const Unreadable& c, std::ostream* os) { *os << c.name; }
};

class UnreadableTest : public ContainmentTest, public ::testing::WithParamInterface<Unreadable> {};

TEST_P(UnreadableTest, AFolderTheUserCannotReadIsNamedAndKept) {
  const Unreadable c = GetParam();
  LoopMount* work = chosenOn(QStringLiteral("ext4"));
  NEED(work);
  const QString locked = chosen + QStringLiteral("/locked");
  mark(work, QStringLiteral("chosen/open"), "c-open", Fate::Shredded);
  // Its files cannot be named: the folder is.
  mark(work, QStringLiteral("chosen/locked/secret"), "c-secret", Fate::Missed, 12000,
       QStringLiteral("/locked"));
  mark(work, QStringLiteral("chosen/locked/deeper/secret2"), "c-secret2", Fate::Missed, 12000,
       QStringLiteral("/locked"));
  ASSERT_EQ(::chmod(np(locked).constData(), 0), 0);
  QString message;
  {
    // The add and the run as a user without root's reading rights.
    NoDacOverride user;
    if (!user.ok()) {
      GTEST_SKIP() << "cannot drop the capabilities that read any folder";
    }
    ASSERT_FALSE(posix::Fd(::open(np(locked).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)))
        << "the folder is still readable";
    drop({chosen});
    ASSERT_FALSE(rt.scripted.shown().empty());
    EXPECT_EQ(rt.scripted.shown()[0].text,
              QStringLiteral("Can not ADD this file or folder.\r\n\r\n") + locked);
    message = run(c.removal);
  }
  EXPECT_NE(message, kDone);
  // Named once, below the folder's new name: its row stands for the files that could not be listed.
  EXPECT_TRUE(namedBelowNewName(message, QStringLiteral("/locked"))) << message.toStdString();
  EXPECT_EQ(timesNamed(message, QStringLiteral("/locked")), 1) << message.toStdString();
  finish(c.name, message);
}

INSTANTIATE_TEST_SUITE_P(Containment, UnreadableTest,
                         ::testing::Values(Unreadable{"unreadable_subfolder_removal", true},
                                           Unreadable{"unreadable_subfolder_no_removal", false}),
                         ByName());

// ---- A file that cannot be overwritten ----

struct Immutable {
  const char* name;
  const char* fs;
  bool inFolder;
  bool removal;
  friend void PrintTo(const Immutable& c, std::ostream* os) { *os << c.name; }
};

class ImmutableTest : public ContainmentTest, public ::testing::WithParamInterface<Immutable> {};

TEST_P(ImmutableTest, StaysIsNamedAndThePageShowsLessThanAll) {
  const Immutable c = GetParam();
  LoopMount* work = chosenOn(QString::fromLatin1(c.fs));
  NEED(work);
  const QString ok = mark(work, QStringLiteral("chosen/ok"), "c-ok", Fate::Shredded);
  const QString stuck = mark(work, QStringLiteral("chosen/stuck"), "c-stuck", Fate::Missed);
  mark(work, QStringLiteral("keep/other"), "o-other", Fate::Outside);
  ASSERT_TRUE(setInodeFlag(stuck, FS_IMMUTABLE_FL, true));
  drop(c.inFolder ? QStringList{chosen} : QStringList{ok, stuck});

  const QString message = run(c.removal);
  EXPECT_NE(message, kDone);
  EXPECT_TRUE(message.startsWith(QStringLiteral("1 file could not be shredded."))) << message.toStdString();
  // Named once, by where it is now (below the folder's new name when it was in a folder): a file that was not
  // shredded is never deleted, so it is not named again as not deleted.
  EXPECT_TRUE(c.inFolder ? namedBelowNewName(message, QStringLiteral("/stuck")) : message.contains(stuck))
      << message.toStdString();
  EXPECT_EQ(timesNamed(message, QStringLiteral("/stuck")), 1) << message.toStdString();
  EXPECT_FALSE(message.contains(QStringLiteral("were not deleted"))) << message.toStdString();
  EXPECT_EQ(rt.scripted.last().icon, MsgIcon::Critical);
  // The stuck file stays in the bin and on the disk (its folder renamed, when it has one).
  const QStringList left = flatPaths();
  ASSERT_EQ(left.size(), c.removal ? 1 : 2);
  const QString stuckNow = left.filter(QStringLiteral("/stuck")).value(0);
  for (const QString& p : left) EXPECT_TRUE(QFileInfo::exists(p)) << p.toStdString();
  EXPECT_FALSE(stuckNow.isEmpty());
  // The page shows what was done, not all of it (with removal too, after the deletion).
  EXPECT_NE(page->lblPercent_file->text(), QStringLiteral("100.00%"));
  EXPECT_NE(page->lblPercent_file->text(), QStringLiteral("0.00%"));
  EXPECT_GT(page->pbShred_file->value(), 0);
  EXPECT_LT(page->pbShred_file->value(), page->pbShred_file->max());
  std::cout << "[ table ] " << c.name << " | percent " << page->lblPercent_file->text().toStdString()
            << ", bar " << page->pbShred_file->value() << " of " << page->pbShred_file->max() << '\n';
  EXPECT_TRUE(setInodeFlag(stuckNow, FS_IMMUTABLE_FL, false));
  finish(c.name, message);
}

INSTANTIATE_TEST_SUITE_P(Containment, ImmutableTest,
                         ::testing::Values(Immutable{"immutable_ext4_in_folder", "ext4", true, true},
                                           Immutable{"immutable_ext4_alone", "ext4", false, true},
                                           Immutable{"immutable_xfs_in_folder", "xfs", true, true},
                                           Immutable{"immutable_xfs_alone", "xfs", false, true},
                                           Immutable{"immutable_ext4_no_removal", "ext4", true, false}),
                         ByName());

// ---- Cancel during the deletion ----

class ContainmentCancelTest : public ContainmentTest {
 protected:
  static constexpr int kFiles = 12;
  // A folder of kFiles files shredded with removal ticked, "CANCEL?" answered Yes
  // after three yields of the deletion; returns the end message.
  QString cancelInTheDeletion(LoopMount* work) {
    for (int i = 0; i < kFiles; ++i) {
      const QByteArray tag = "c-" + QByteArray::number(i);
      mark(work, QStringLiteral("chosen/f%1").arg(i), tag.constData(), Fate::Shredded, 5000);
    }
    mark(work, QStringLiteral("keep/other"), "o-other", Fate::Outside);
    drop({work->mountPoint() + QStringLiteral("/chosen")});
    EXPECT_EQ(flatPaths().size(), kFiles);
    int deletionYields = 0;
    bool pressed = false;
    rt.events().hook = [&] {
      if (pressed || !page->runGoing() || flatPaths().size() == kFiles) return;
      if (++deletionYields < 3) return;
      pressed = true;
      page->cmdShred_file->click();
    };
    settle();
    page->chk_RemFiles->setChecked(true);
    rt.scripted.answer(MsgResult::Yes);  // Proceed?
    rt.scripted.answer(MsgResult::Yes);  // CANCEL?
    page->cmdShred_file->click();
    rt.events().hook = nullptr;
    EXPECT_TRUE(pressed);
    EXPECT_GE(rt.scripted.shown().size(), 3u);
    return rt.scripted.last().text;
  }
};

TEST_F(ContainmentCancelTest, CancelDuringTheDeletionStopsItBetweenEntries) {
  LoopMount* work = image(QStringLiteral("ext4"));
  NEED(work);
  const QString message = cancelInTheDeletion(work);
  ASSERT_GE(rt.scripted.shown().size(), 3u);
  EXPECT_EQ(rt.scripted.shown()[1].title, QStringLiteral("CANCEL?"));
  EXPECT_EQ(message,
            QStringLiteral("Operation Canceled!\r\nThe files were overwritten, but the deletion was "
                           "stopped before its end; what was not deleted is still in the Radazivi Bin."));
  EXPECT_EQ(rt.scripted.last().icon, MsgIcon::Critical);
  // Stopped between entries: the rows left are exactly the files left.
  const qsizetype left = flatPaths().size();
  EXPECT_GT(left, 0);
  EXPECT_LT(left, kFiles);
  for (const QString& p : flatPaths()) EXPECT_TRUE(QFileInfo::exists(p)) << p.toStdString();
  ASSERT_EQ(binPaths().size(), 1);
  EXPECT_EQ(QDir(binPaths()[0]).entryList(QDir::Files).size(), left);
  // A finished run: "Shred", back enabled, "DELETE ALL" offered for what is left.
  EXPECT_FALSE(page->runGoing());
  EXPECT_EQ(page->cmdShred_file->text(), QStringLiteral("Shred"));
  EXPECT_TRUE(page->cmdBack_file->isEnabled());
  EXPECT_TRUE(page->cmd_DELall->isEnabled());
  EXPECT_TRUE(page->fgFiles->isEnabled());
  EXPECT_TRUE(rt.desktopBar.isHidden());
  std::cout << "[ table ] cancel-during-deletion | " << kFiles - left << " of " << kFiles
            << " files deleted before the cancel took effect\n";
  finish("cancel-during-deletion", message);
}

// "DELETE ALL" after a deletion that was cancelled starts afresh: the rest goes from the
// disk and from the bin, rows and totals.
TEST_F(ContainmentCancelTest, DeleteAllAfterACancelledDeletionEmptiesTheBin) {
  LoopMount* work = image(QStringLiteral("ext4"));
  NEED(work);
  const QString message = cancelInTheDeletion(work);
  ASSERT_EQ(binPaths().size(), 1);
  const QString folder = binPaths()[0];
  const size_t shown = rt.scripted.shown().size();
  page->cmd_DELall->click();
  EXPECT_EQ(rt.scripted.shown().size(), shown);
  EXPECT_FALSE(QFileInfo::exists(folder));
  EXPECT_TRUE(flatPaths().isEmpty());
  EXPECT_TRUE(binPaths().isEmpty());
  EXPECT_EQ(totalBytes(), QStringLiteral("0"));
  EXPECT_FALSE(page->cmd_DELall->isEnabled());
  finish("delete-all-after-cancelled-deletion", message);
}

// ---- A file reached twice ----

struct Twice {
  const char* name;
  int shape;  // 0: file then folder, 1: folder then file, 2: folder then its subfolder
  friend void PrintTo(const Twice& c, std::ostream* os) { *os << c.name; }
};

class TwiceTest : public ContainmentTest, public ::testing::WithParamInterface<Twice> {};

TEST_P(TwiceTest, IsShreddedOnceAndNotReportedMissed) {
  const Twice c = GetParam();
  LoopMount* work = chosenOn(QStringLiteral("ext4"));
  NEED(work);
  mark(work, QStringLiteral("chosen/a"), "c-a", Fate::Shredded);
  const QString both = mark(work, QStringLiteral("chosen/sub/both"), "c-both", Fate::Shredded);
  mark(work, QStringLiteral("keep/other"), "o-other", Fate::Outside);
  int names = 0;
  page->modShred().drawName = [&] {
    ++names;
    return randomName();
  };
  const QString sub = chosen + QStringLiteral("/sub");
  drop(c.shape == 0   ? QStringList{both, chosen}
       : c.shape == 1 ? QStringList{chosen, both}
                      : QStringList{chosen, sub});
  ASSERT_EQ(binPaths().size(), 2);

  const QString message = run(true);
  EXPECT_EQ(message, kDone);
  EXPECT_EQ(rt.scripted.shown().size(), 2u) << rt.scripted.last().text.toStdString();
  // Two files renamed once each, and each added folder once.
  EXPECT_EQ(names, c.shape == 2 ? 4 : 3);
  EXPECT_TRUE(binPaths().isEmpty());
  EXPECT_FALSE(QFileInfo::exists(chosen));
  finish(c.name, message);
}

INSTANTIATE_TEST_SUITE_P(Containment, TwiceTest,
                         ::testing::Values(Twice{"file_then_its_folder", 0},
                                           Twice{"folder_then_its_file", 1}),
                         ByName());

// A folder added together with its own subfolder: shredded once and deleted whole.
INSTANTIATE_TEST_SUITE_P(ContainmentNested, TwiceTest,
                         ::testing::Values(Twice{"folder_then_its_subfolder", 2}), ByName());

// ---- A rename that fails ----

TEST_F(ContainmentTest, FilesWhoseRenameFailedAreCounted) {
  LoopMount* work = chosenOn(QStringLiteral("ext4"));
  NEED(work);
  mark(work, QStringLiteral("chosen/free"), "c-free", Fate::Shredded);
  mark(work, QStringLiteral("chosen/append/a"), "c-a", Fate::Shredded);
  mark(work, QStringLiteral("chosen/append/b"), "c-b", Fate::Shredded);
  // An append-only folder: its files may be written, but not renamed or removed.
  ASSERT_TRUE(setInodeFlag(chosen + QStringLiteral("/append"), FS_APPEND_FL, true));
  drop({chosen});

  const QString message = run(false);
  EXPECT_EQ(message, QStringLiteral("2 files or folders were overwritten but kept their names."));
  EXPECT_EQ(rt.scripted.last().icon, MsgIcon::Critical);
  ASSERT_EQ(binPaths().size(), 1);
  const QString renamed = binPaths()[0];
  EXPECT_TRUE(QFileInfo::exists(renamed + QStringLiteral("/append/a")));
  EXPECT_TRUE(QFileInfo::exists(renamed + QStringLiteral("/append/b")));
  ASSERT_TRUE(setInodeFlag(renamed + QStringLiteral("/append"), FS_APPEND_FL, false));
  finish("rename-fails-append-only-folder", message);
}

// ---- File systems where an overwrite may not reach the old blocks ----

class ContainmentNotInPlaceTest : public ContainmentTest {
 protected:
  // A file added by itself and a folder holding one, shredded with removal ticked: both
  // must be named as possibly recoverable.
  void expectNamed(LoopMount* work, const std::string& name) {
    chosen = work->mountPoint() + QStringLiteral("/chosen");
    const QString alone = mark(work, QStringLiteral("alone"), "c-alone", Fate::Recorded, 64 << 10);
    const QString inside = mark(work, QStringLiteral("chosen/inside"), "c-inside", Fate::Recorded, 64 << 10);
    mark(work, QStringLiteral("keep/other"), "o-other", Fate::Outside, 64 << 10);
    drop({alone, chosen});
    const QString message = run(true);
    EXPECT_TRUE(message.startsWith(QStringLiteral("2 of the files ") + kNotInPlace)) << message.toStdString();
    EXPECT_TRUE(message.contains(alone)) << message.toStdString();
    // Named by the name the user gave the file, below the folder's new name: the message follows the run's
    // rename of the added folder.
    EXPECT_TRUE(namedBelowNewName(message, inside.mid(chosen.size()))) << message.toStdString();
    EXPECT_TRUE(binPaths().isEmpty());
    finish(name, message);
  }
};

TEST_F(ContainmentNotInPlaceTest, Btrfs) {
  // mkfs.btrfs wants more than 100 MiB.
  LoopMount* work = image(QStringLiteral("btrfs"), 128);
  NEED(work);
  expectNamed(work, "btrfs");
}

// ext4 mounted with data=journal is told apart by its mount's options, known for one
// pass only: the system gives a freed mount id to the next mount, so an answer kept
// from a run on an ordinary ext4 mount that has since gone must not decide.
TEST_F(ContainmentNotInPlaceTest, Ext4DataJournalAfterAnotherExt4Mount) {
  LoopMount* before = image(QStringLiteral("ext4"));
  NEED(before);
  drop({mark(before, QStringLiteral("earlier"), "c-earlier", Fate::Shredded)});
  EXPECT_EQ(run(true), kDone);
  ASSERT_TRUE(before->unmount());
  LoopMount* work = image(QStringLiteral("ext4"), 32, QStringLiteral("data=journal"));
  NEED(work);
  expectNamed(work, "ext4-data-journal-after-another-ext4");
}

// The file system's kind is learnt once per added folder, but a file of its own can
// journal its data on an ordinary ext4 mount: that is asked of every file.
TEST_F(ContainmentNotInPlaceTest, Ext4FileWithJournalledDataAmongOrdinaryOnes) {
  LoopMount* work = image(QStringLiteral("ext4"));
  NEED(work);
  chosen = work->mountPoint() + QStringLiteral("/chosen");
  mark(work, QStringLiteral("chosen/a"), "c-a", Fate::Shredded);
  const QString journalled = mark(work, QStringLiteral("chosen/b"), "c-b", Fate::Recorded, 64 << 10);
  mark(work, QStringLiteral("chosen/c"), "c-c", Fate::Shredded);
  if (!setInodeFlag(journalled, FS_JOURNAL_DATA_FL, true))
    GTEST_SKIP() << "the journal-data flag cannot be set here";
  drop({chosen});
  const QString message = run(true);
  EXPECT_TRUE(message.startsWith(QStringLiteral("1 of the files ") + kNotInPlace)) << message.toStdString();
  EXPECT_TRUE(namedBelowNewName(message, QStringLiteral("/b"))) << message.toStdString();
  finish("ext4-file-with-journalled-data", message);
}

}  // namespace
}  // namespace zev::test
