// A run stays inside what the user chose and tells what it did not do: folders swapped
// for links, files reached twice, files that could not be overwritten or renamed,
// cancel during the deletion, and paths longer than the system takes whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDirIterator>
#include <climits>
#include <csignal>
#include <cstring>
#include <string>
#include <utility>

#include "engine/mod_shred.h"
#include "engine_fixture.h"

namespace zev::test {
namespace {

class RunScopeTest : public EngineTest {
 protected:
  // Names (below the folder) and contents of every file below a folder, to show it was
  // not touched.
  QStringList snapshot(const QString& folder) const {
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString p = it.next();
      out << p.mid(folder.size()) + QLatin1Char('=') + QString::fromLatin1(checksum(p));
    }
    out.sort();
    return out;
  }
  void swapForLink(const QString& folder, const QString& target) {
    ASSERT_EQ(
        ::rename(nativePath(folder).constData(), nativePath(folder + QStringLiteral("-moved")).constData()),
        0);
    ASSERT_EQ(::symlink(nativePath(target).constData(), nativePath(folder).constData()), 0);
  }
  bool completed() const { return !shown().empty() && rt.scripted.last().text == kCompleted; }
};

TEST_F(RunScopeTest, AFolderSwappedForALinkAfterTheAddLeadsNowhereOutside) {
  const struct {
    const char* swapped;  // below the temporary folder
    int64_t written;      // files of the added folder still reached
  } cases[] = {{"c0/added/sub", 1}, {"c1/added", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.swapped);
    EngineRuntime r;
    FakeShredView v;
    ModShred s(r, v);
    const QString base = at(QString::fromUtf8(c.swapped).left(2));
    const QString outside = base + QStringLiteral("/outside");
    const QString added = base + QStringLiteral("/added");
    ASSERT_TRUE(QDir().mkpath(outside) && QDir().mkpath(added + QStringLiteral("/sub")));
    for (const auto& [path, tag] : {std::pair{outside + QStringLiteral("/s1"), 'O'},
                                    {outside + QStringLiteral("/s2"), 'P'},
                                    {added + QStringLiteral("/a"), 'A'},
                                    {added + QStringLiteral("/sub/s1"), 'A'},
                                    {added + QStringLiteral("/sub/s2"), 'A'}})
      ASSERT_TRUE(writeBytes(path, marker(5000, tag)));
    v.addFolder(r, added);
    ASSERT_EQ(v.fileCount(), 3);
    const QStringList before = snapshot(outside);
    const QString swapped = at(QString::fromUtf8(c.swapped));
    const QStringList userFiles = snapshot(swapped);
    swapForLink(swapped, outside);
    v.remove = true;
    s.BeginRun();
    s.ShredPass();
    s.DeleteShreddedItems();
    s.FinishShred();

    // Nothing outside written, renamed or deleted; the user's files behind the swap
    // stay as they were; the rows behind the link are told as not shredded.
    EXPECT_EQ(snapshot(outside), before);
    // The rows not shredded stay, under the folder's present name.
    ASSERT_EQ(v.fileCount(), 3 - c.written);
    const QString linkNow = v.files.at(0).rootFolder + swapped.mid(added.size());
    EXPECT_EQ(snapshot(linkNow + QStringLiteral("-moved")), userFiles);
    struct stat st;
    const bool linkKept = ::lstat(nativePath(linkNow).constData(), &st) == 0 && S_ISLNK(st.st_mode);
    // The deletion goes on past the rows it cannot reach. A link inside an added folder holds no data of its
    // own, so the folder walk removes it (never following it) like any other entry; an added folder that is
    // itself now a link is never walked, so that link stays.
    EXPECT_EQ(linkKept, c.written == 0);
    EXPECT_EQ(v.filesShredded, c.written);
    EXPECT_EQ(s.missedFiles().size(), 3 - c.written);
    // Named below the folder's new name, where the files are now: in the moved folder where
    // the walk over the added folder finds them, else (the added folder itself moved away)
    // by their listed paths.
    const QString namedIn = c.written ? linkNow + QStringLiteral("-moved/") : linkNow + QLatin1Char('/');
    for (const QString& m : s.missedFiles()) EXPECT_TRUE(m.startsWith(namedIn)) << qPrintable(m);
    ASSERT_TRUE(v.finished.has_value());
    EXPECT_FALSE(v.finished->everythingDone);
    EXPECT_NE(r.scripted.last().text, kCompleted);
    EXPECT_TRUE(r.scripted.last().text.contains(QStringLiteral(" could not be shredded.")));
  }
}

// A file added by itself and again inside an added folder, shredded and removed.
void reachedTwice(const QString& base, bool fileFirst, int writes) {
  SCOPED_TRACE(std::string(fileFirst ? "file added first, " : "folder added first, ") +
               std::to_string(writes) + " writes");
  EngineRuntime r;
  FakeShredView v;
  ModShred s(r, v);
  s.lineYield().setInterval(0);
  const QString folder = base + QStringLiteral("/twice-%1-%2").arg(int(fileFirst)).arg(writes);
  const QString x = folder + QStringLiteral("/x");
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_TRUE(writeBytes(x, marker(5000)));                            // 2 lines
  ASSERT_TRUE(writeBytes(folder + QStringLiteral("/y"), marker(10)));  // 1 line
  if (fileFirst) v.addFile(x);
  v.addFolder(r, folder);
  if (!fileFirst) v.addFile(x);
  ASSERT_EQ(v.fileCount(), 3);
  v.remove = true;
  s.BeginRun();
  for (int i = 0; i < writes; ++i) s.ShredPass();
  // Every row is started and counted, but x's two lines are written once a write.
  EXPECT_EQ(v.fileLines.size(), size_t(3 * writes));
  EXPECT_EQ(v.progressLines.size(), size_t(3 * writes));
  EXPECT_EQ(v.filesShredded, 3 * writes);
  EXPECT_TRUE(s.missedFiles().isEmpty()) << s.missedFiles().join(QLatin1Char(' ')).toStdString();
  EXPECT_EQ(s.keptNames(), 0);
  s.DeleteShreddedItems();
  s.FinishShred();
  EXPECT_FALSE(exists(folder));
  EXPECT_TRUE(v.files.empty());
  EXPECT_TRUE(v.items.empty());
  EXPECT_TRUE(s.notDeleted().isEmpty());
  ASSERT_EQ(r.scripted.shown().size(), 1u);
  EXPECT_EQ(r.scripted.last().text, kCompleted);
}

TEST_F(RunScopeTest, AFileReachedTwiceIsOverwrittenOnceAndCountedForEachRow) {
  reachedTwice(tmp.path(), false, 1);
  reachedTwice(tmp.path(), true, 1);
  reachedTwice(tmp.path(), false, 2);
}

// The row of the file added by itself follows its folder's rename, so the second
// write reaches it too.
TEST_F(RunScopeTest, AFileAddedFirstAndReachedTwiceSurvivesASecondWrite) {
  reachedTwice(tmp.path(), true, 2);
}

TEST_F(RunScopeTest, ARunWithoutRemovalNamesWhatItDidNotShredInTheAddedFolders) {
  const QString added = at(QStringLiteral("added"));
  make(QStringLiteral("added/a"), marker(10));
  make(QStringLiteral("added/sub/b"), marker(10));
  const QString swapped = make(QStringLiteral("added/swapped"), marker(10));
  view.addFolder(rt, added);
  ASSERT_EQ(view.fileCount(), 3);
  // After the add: files the listing never saw, and a listed file replaced by another.
  make(QStringLiteral("added/late"), marker(20, 'L'));
  make(QStringLiteral("added/sub/late2"), marker(20, 'M'));
  make(QStringLiteral("added/newdir/late3"), marker(20, 'N'));
  ASSERT_TRUE(writeBytes(swapped + QStringLiteral(".new"), marker(20, 'S')));
  ASSERT_EQ(
      ::rename(nativePath(swapped + QStringLiteral(".new")).constData(), nativePath(swapped).constData()), 0);
  run(1, false);

  const QString now = view.items.at(0).path;  // the folder's new name
  ASSERT_NE(now, added);
  for (const auto& [rel, tag] : {std::pair{"/late", 'L'}, {"/sub/late2", 'M'}, {"/newdir/late3", 'N'}})
    EXPECT_EQ(readBytes(now + QLatin1String(rel)), marker(20, tag)) << rel;
  EXPECT_EQ(readBytes(now + QStringLiteral("/swapped")), marker(20, 'S'));
  EXPECT_EQ(view.filesShredded, 2);
  // The replaced file is named once, as missed; the others as not shredded.
  EXPECT_EQ(shred.missedFiles(), QStringList{now + QStringLiteral("/swapped")});
  QStringList notShredded = shred.notShredded();
  notShredded.sort();
  EXPECT_EQ(notShredded, (QStringList{now + QStringLiteral("/late"), now + QStringLiteral("/newdir/late3"),
                                      now + QStringLiteral("/sub/late2")}));
  ASSERT_TRUE(view.finished.has_value());
  EXPECT_FALSE(view.finished->everythingDone);
  ASSERT_EQ(shown().size(), 1u);
  const QString text = rt.scripted.last().text;
  EXPECT_EQ(rt.scripted.last().icon, MsgIcon::Critical);
  EXPECT_TRUE(text.startsWith(QStringLiteral("1 file could not be shredded."))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("\r\n\r\n3 item(s) in the added folders were not shredded")))
      << text.toStdString();
  EXPECT_EQ(text.count(now + QStringLiteral("/swapped")), 1) << text.toStdString();
}

// A row that stays in the list keeps the bin row it belongs to, so nothing is left in
// the list that the bin does not show.
TEST_F(RunScopeTest, ARowThatStaysKeepsItsBinRow) {
  for (const bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "added folder swapped for a link" : "file added alone replaced by another");
    EngineRuntime r;
    FakeShredView v;
    ModShred s(r, v);
    const QString added = at(folder ? QStringLiteral("folder") : QStringLiteral("alone"));
    if (folder) {
      make(QStringLiteral("folder/a"), marker(10));
      v.addFolder(r, added);
      ASSERT_EQ(
          ::rename(nativePath(added).constData(), nativePath(added + QStringLiteral("-moved")).constData()),
          0);
      ASSERT_EQ(::symlink(nativePath(mkdir(QStringLiteral("elsewhere"))).constData(),
                          nativePath(added).constData()),
                0);
    } else {
      v.addFile(make(QStringLiteral("alone"), marker(10)));
      make(QStringLiteral("other"), marker(20, 'S'));
      ASSERT_EQ(::rename(nativePath(at(QStringLiteral("other"))).constData(), nativePath(added).constData()),
                0);
    }
    v.remove = true;
    s.BeginRun();
    s.ShredPass();
    s.DeleteShreddedItems();
    s.FinishShred();
    EXPECT_EQ(v.fileCount(), 1);
    EXPECT_EQ(v.itemPaths(), QStringList{added});
  }
}

// A folder added together with its own subfolder: the files reached again follow the
// outer folder's rename, so everything is shredded and deleted whole.
TEST_F(RunScopeTest, AFolderAddedWithItsSubfolderIsShreddedAndDeletedWhole) {
  make(QStringLiteral("outer/a"), marker(10));
  make(QStringLiteral("outer/sub/b"), marker(10));
  view.addFolder(rt, at(QStringLiteral("outer")));
  view.addFolder(rt, at(QStringLiteral("outer/sub")));
  ASSERT_EQ(view.fileCount(), 3);
  run(1, true);
  EXPECT_EQ(view.filesShredded, 3);
  EXPECT_TRUE(left().isEmpty());
  EXPECT_TRUE(view.files.empty());
  EXPECT_TRUE(view.items.empty());
  EXPECT_TRUE(shred.notDeleted().isEmpty()) << shred.notDeleted().join(QLatin1Char(' ')).toStdString();
  EXPECT_EQ(shred.keptNames(), 0);
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(rt.scripted.last().text, kCompleted);
}

// Limits the size any file of this process may reach, so a write past it fails (as on
// a full disk) without a loop device.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = old_;
    rl.rlim_cur = bytes;
    ok_ = ::setrlimit(RLIMIT_FSIZE, &rl) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }
  bool ok() const { return ok_; }

 private:
  struct rlimit old_ {};
  void (*old_handler_)(int) = nullptr;
  bool ok_ = false;
};

TEST_F(RunScopeTest, AMissedFileIsNotDeletedAndIsNamed) {
  const QString folder = at(QStringLiteral("folder"));
  make(QStringLiteral("folder/small"), marker(10));
  make(QStringLiteral("folder/big"), marker(10000, 'B'));  // 3 lines: 12,294 bytes
  const QString swapped = make(QStringLiteral("swapped"), marker(10));
  view.addFolder(rt, folder);
  view.addFile(swapped);
  // Someone else's file in the place of a listed one.
  ASSERT_TRUE(writeBytes(swapped + QStringLiteral(".new"), marker(20, 'S')));
  ASSERT_EQ(
      ::rename(nativePath(swapped + QStringLiteral(".new")).constData(), nativePath(swapped).constData()), 0);
  {
    FileSizeLimit limit(8192);
    ASSERT_TRUE(limit.ok());
    view.remove = true;
    shred.BeginRun();
    shred.ShredPass();
  }
  ASSERT_EQ(shred.missedFiles().size(), 2);
  EXPECT_EQ(fsops::lastComponent(shred.missedFiles()[0]), QStringLiteral("big"));
  EXPECT_EQ(shred.missedFiles()[1], swapped);
  shred.DeleteShreddedItems();
  shred.FinishShred();

  // Both stay where they were, each named once; the other file went.
  EXPECT_EQ(readBytes(swapped), marker(20, 'S'));
  const QString bigNow = view.items.at(0).path + QStringLiteral("/big");
  EXPECT_TRUE(exists(bigNow));
  EXPECT_EQ(QDir(view.items.at(0).path).entryList(QDir::Files), QStringList{QStringLiteral("big")});
  // A missed file is named once, among the missed ones, by its folder's new name: a file that was not
  // shredded is never deleted, so naming it again as not deleted would only repeat it.
  EXPECT_EQ(shred.missedFiles(), (QStringList{bigNow, swapped}));
  EXPECT_TRUE(shred.notDeleted().isEmpty()) << shred.notDeleted().join(QLatin1Char(' ')).toStdString();
  EXPECT_EQ(view.paths(), (QStringList{bigNow, swapped}));
  ASSERT_TRUE(view.finished.has_value());
  EXPECT_FALSE(view.finished->everythingDone);
  const QString text = rt.scripted.last().text;
  EXPECT_TRUE(text.startsWith(QStringLiteral("2 files could not be shredded."))) << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral("were not deleted"))) << text.toStdString();
  EXPECT_EQ(text.count(bigNow), 1) << text.toStdString();
  EXPECT_EQ(text.count(swapped), 1) << text.toStdString();
}

TEST_F(RunScopeTest, ARenameThatFailsKeepsTheNameAndIsCounted) {
  const QString file = make(QStringLiteral("locked/f"), marker(10));
  view.addFile(file);
  Immutable lock(at(QStringLiteral("locked")));
  if (!lock.ok()) GTEST_SKIP() << "the immutable flag cannot be set here (needs root on an ext file system)";
  run(1, false);
  EXPECT_EQ(readBytes(file), zeroLines(1));  // overwritten all the same
  EXPECT_EQ(view.paths(), QStringList{file});
  EXPECT_EQ(shred.keptNames(), 1);
  EXPECT_TRUE(shred.missedFiles().isEmpty());
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(rt.scripted.last().text, QStringLiteral("1 file or folder was overwritten but kept its name."));
  EXPECT_EQ(rt.scripted.last().icon, MsgIcon::Critical);
}

TEST_F(RunScopeTest, CancelDuringTheDeletionStopsBetweenEntriesAndIsTold) {
  for (int i = 0; i < 5; ++i) view.addFile(make(QStringLiteral("f%1").arg(i), marker(10)));
  view.remove = true;
  shred.BeginRun();
  shred.ShredPass();
  shred.deleteYield().setInterval(0);
  int yields = 0;
  rt.events().hook = [&] {
    if (++yields == 2) rt.g.gCancel = true;
  };
  shred.DeleteShreddedItems();
  rt.events().hook = nullptr;
  EXPECT_EQ(left().size(), 3);  // two deleted, then the flag was seen
  EXPECT_EQ(view.fileCount(), 3);
  EXPECT_EQ(view.deletionEndedCalls, 0);

  shred.FinishShred();
  expectDeletionStopped();
  EXPECT_EQ(view.idleCalls, 1);
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_TRUE(rt.scripted.last().text.startsWith(QStringLiteral("Operation Canceled!\r\n")));
  EXPECT_EQ(rt.scripted.last().icon, MsgIcon::Critical);
}

// Runs as an ordinary user for its lifetime when the test runs as root, so that
// permissions apply; does nothing otherwise.
class AsOrdinaryUser {
 public:
  static constexpr uid_t kNobody = 65534;
  AsOrdinaryUser() {
    if (::geteuid() != 0) return;
    switched_ = ::setegid(kNobody) == 0 && ::seteuid(kNobody) == 0;
  }
  ~AsOrdinaryUser() {
    if (!switched_) return;
    if (::seteuid(0) != 0 || ::setegid(0) != 0) std::abort();
  }
  bool ok() const { return ::geteuid() != 0; }

 private:
  bool switched_ = false;
};

TEST_F(RunScopeTest, AnUnreadableSubfolderGetsARowAndItsFilesStay) {
  const QString added = at(QStringLiteral("added"));
  make(QStringLiteral("added/a"), marker(10));
  const QString hidden = make(QStringLiteral("added/sub/s"), marker(30, 'H'));
  const QString sub = at(QStringLiteral("added/sub"));
  if (::geteuid() == 0) {
    // The ordinary user owns the tree and may rename it in the temporary folder.
    ASSERT_EQ(::chmod(nativePath(tmp.path()).constData(), 0777), 0);
    for (const QString& p : {added, added + QStringLiteral("/a"), sub, hidden})
      ASSERT_EQ(::lchown(nativePath(p).constData(), AsOrdinaryUser::kNobody, AsOrdinaryUser::kNobody), 0);
  }
  ASSERT_EQ(::chmod(nativePath(sub).constData(), 0), 0);
  {
    AsOrdinaryUser user;
    if (!user.ok()) GTEST_SKIP() << "cannot run as an ordinary user here";
    const ListingResult listed = view.addFolder(rt, added);
    EXPECT_EQ(listed.unreadable, QStringList{sub});
    ASSERT_EQ(view.fileCount(), 2);
    run(1, true);
  }
  EXPECT_EQ(view.filesShredded, 1);
  const QString subNow = view.items.at(0).path + QStringLiteral("/sub");
  // Its row counts as not shredded and is named once, by the folder's new name; the deletion leaves the
  // subfolder as it is and names nothing in it as not deleted, since its row already stands for what it
  // holds.
  EXPECT_EQ(shred.missedFiles(), QStringList{subNow});
  EXPECT_TRUE(shred.notDeleted().isEmpty()) << shred.notDeleted().join(QLatin1Char(' ')).toStdString();
  ::chmod(nativePath(subNow).constData(), 0755);
  EXPECT_EQ(readBytes(subNow + QStringLiteral("/s")), marker(30, 'H'));
  EXPECT_EQ(shred.keptNames(), 0);
  EXPECT_FALSE(completed());
  EXPECT_EQ(rt.scripted.last().text.count(subNow), 1) << rt.scripted.last().text.toStdString();
}

TEST_F(RunScopeTest, AFolderMountedInsideAnAddedFolderIsNeitherWrittenNorDeleted) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  const QString outside = at(QStringLiteral("outside"));
  make(QStringLiteral("outside/o"), marker(5000, 'O'));
  const QString added = at(QStringLiteral("added"));
  make(QStringLiteral("added/a"), marker(10));
  const QString mnt = mkdir(QStringLiteral("added/mnt"));
  if (::mount(nativePath(outside).constData(), nativePath(mnt).constData(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "bind mount failed: " << std::strerror(errno);
  struct Unmount {
    QByteArray path;
    ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
  } unmount{nativePath(mnt)};
  fsops::ObjectInfo in, below;
  ASSERT_EQ(fsops::statAt(AT_FDCWD, nativePath(added).constData(), &in), 0);
  ASSERT_EQ(fsops::statAt(AT_FDCWD, nativePath(mnt).constData(), &below), 0);
  if (in.mountId == 0 || in.mountId == below.mountId) GTEST_SKIP() << "the system does not tell mounts apart";
  const QStringList before = snapshot(outside);

  const ListingResult listed = view.addFolder(rt, added);
  EXPECT_EQ(listed.mountPoints, QStringList{mnt});
  run(1, true);

  EXPECT_EQ(snapshot(outside), before);
  const QString mntNow = view.items.at(0).path + QStringLiteral("/mnt");
  EXPECT_EQ(readBytes(mntNow + QStringLiteral("/o")), marker(5000, 'O'));
  // The mount point is named once, among the missed rows, by the folder's new name; it is neither entered nor
  // named again as not deleted.
  EXPECT_EQ(shred.missedFiles(), QStringList{mntNow});
  EXPECT_FALSE(shred.notDeleted().contains(mntNow));
  EXPECT_FALSE(completed());
  EXPECT_EQ(rt.scripted.last().text.count(mntNow), 1) << rt.scripted.last().text.toStdString();
  unmount.path = nativePath(mntNow);
}

// Opens a folder path of any depth below `base` one component at a time.
posix::Fd openDeep(const QString& base, const QString& path) {
  posix::Fd fd(::open(nativePath(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (const QByteArray& c : nativePath(path.mid(base.size() + 1)).split('/')) {
    if (!fd) break;
    fd.reset(::openat(fd.get(), c.constData(), O_RDONLY | O_CLOEXEC));
  }
  return fd;
}

TEST_F(RunScopeTest, PathsLongerThanTheSystemTakesWholeAreListedShreddedAndDeleted) {
  const QByteArray top = nativePath(at(QStringLiteral("deep")));
  ASSERT_EQ(::mkdir(top.constData(), 0755), 0);
  const std::string part(200, 'n');
  posix::Fd fd(::open(top.constData(), O_RDONLY | O_DIRECTORY));
  for (int level = 0; level < 25; ++level) {
    ASSERT_EQ(::mkdirat(fd.get(), part.c_str(), 0755), 0);
    fd.reset(::openat(fd.get(), part.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(fd);
  }
  {
    posix::Fd file(::openat(fd.get(), "bottom", O_WRONLY | O_CREAT, 0644));
    ASSERT_TRUE(file);
    const QByteArray old = marker(5000, 'D');
    ASSERT_EQ(posix::writeAll(file.get(), old.constData(), size_t(old.size())), 0);
  }
  view.addFolder(rt, pathText(top));
  ASSERT_EQ(view.fileCount(), 1);
  EXPECT_GT(nativePath(view.files[0].path).size(), PATH_MAX);
  EXPECT_EQ(view.files[0].size, 5000.0);

  shred.BeginRun();
  shred.ShredPass();
  EXPECT_TRUE(shred.missedFiles().isEmpty());
  EXPECT_EQ(view.filesShredded, 1);
  {
    posix::Fd now = openDeep(tmp.path(), view.files[0].path);
    ASSERT_TRUE(now) << "the renamed file is where its row says";
    QByteArray got(2 * 4098 + 10, '\0');
    EXPECT_EQ(::read(now.get(), got.data(), size_t(got.size())), 2 * 4098);
    EXPECT_EQ(got.left(2 * 4098), zeroLines(2));
  }
  view.remove = true;
  shred.DeleteShreddedItems();
  shred.FinishShred();
  EXPECT_TRUE(left().isEmpty());
  EXPECT_TRUE(shred.notDeleted().isEmpty());
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(rt.scripted.last().text, kCompleted);
}

}  // namespace
}  // namespace zev::test

namespace zev::test {
namespace {

// Hard links: data that also has a name outside the choice is never written, over any
// number of writes; when every name is chosen, each name is renamed and deleted.
TEST_F(RunScopeTest, HardLinkedFilesAreWrittenOnlyWhenEveryNameIsChosen) {
  const struct {
    const char* name;
    bool outsideName;
    int writes;
    bool remove;
  } cases[] = {{"outside-1", true, 1, true},
               {"outside-3", true, 3, false},
               {"chosen-1", false, 1, true},
               {"chosen-3", false, 3, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineRuntime r;
    FakeShredView v;
    ModShred s(r, v);
    s.lineYield().setInterval(0);
    const QString base = at(QString::fromLatin1(c.name));
    const QString folder = base + QStringLiteral("/chosen");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString a = folder + QStringLiteral("/a");
    ASSERT_TRUE(writeBytes(a, marker(9000, 'L')));
    const QString second = c.outsideName ? base + QStringLiteral("/backup") : folder + QStringLiteral("/b");
    ASSERT_EQ(::link(nativePath(a).constData(), nativePath(second).constData()), 0);
    const QString alone = base + QStringLiteral("/alone");
    ASSERT_TRUE(writeBytes(alone, marker(100, 'M')));
    const QString aloneToo = base + QStringLiteral("/alone-too");
    ASSERT_EQ(::link(nativePath(alone).constData(), nativePath(aloneToo).constData()), 0);
    v.addFolder(r, folder);
    v.addFile(alone);
    v.addFile(aloneToo);
    v.remove = c.remove;
    r.g.gCancel = false;
    s.BeginRun();
    for (int i = 0; i < c.writes; ++i) s.ShredPass();
    if (c.remove) s.DeleteShreddedItems();
    s.FinishShred();

    const QString done = r.scripted.last().text;
    if (c.outsideName) {
      EXPECT_EQ(readBytes(second), marker(9000, 'L'));
      EXPECT_EQ(s.sharedFiles().size(), 1) << s.sharedFiles().join(u' ').toStdString();
      EXPECT_NE(done, kCompleted);
      EXPECT_TRUE(done.contains(QStringLiteral("other names outside your choice"))) << done.toStdString();
    } else {
      EXPECT_EQ(done, kCompleted) << done.toStdString();
      EXPECT_TRUE(s.sharedFiles().isEmpty());
    }
    // The two names added as items of their own always go together.
    for (const QString& p : {alone, aloneToo}) EXPECT_FALSE(QFileInfo::exists(p)) << p.toStdString();
    QStringList rows = v.paths();
    rows.removeDuplicates();
    EXPECT_EQ(rows.size(), v.fileCount()) << "two rows show one path";
    if (c.remove && !c.outsideName) {
      EXPECT_TRUE(QDir(base).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    }
  }
}

}  // namespace
}  // namespace zev::test
