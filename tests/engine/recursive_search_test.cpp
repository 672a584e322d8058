// The folder listing: order, root folder, sizes, what is listed and what is walked.
#include "engine/recursive_search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include "engine/safe_tree.h"
#include "engine_fixture.h"
#include "platform/rt_error.h"

namespace zev::test {
namespace {

class RecursiveSearchTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(tmp.isValid()); }
  QString at(const QString& rel) const { return tmp.path() + QLatin1Char('/') + rel; }
  void make(const QString& rel, qsizetype size) {
    const QString p = at(rel);
    QDir().mkpath(p.left(p.lastIndexOf(QLatin1Char('/'))));
    ASSERT_TRUE(writeBytes(p, marker(size)));
  }
  ListingResult list(const QString& folder, bool recurse, int yieldMs = 0) {
    ModRecursiveSearch search(rt);
    search.fileYield().setInterval(yieldMs);
    return search.RecursiveSearch(folder, recurse, folder, view);
  }

  QTemporaryDir tmp;
  EngineRuntime rt;
  FakeShredView view;
};

TEST_F(RecursiveSearchTest, WithYieldsOnTimeTheStatusLineStillEndsOnTheLastFileListed) {
  make(QStringLiteral("root/a"), 1);
  make(QStringLiteral("root/sub/b"), 1);
  make(QStringLiteral("root/sub/deeper/c"), 1);
  const uint64_t before = rt.events().yields();
  list(at(QStringLiteral("root")), true, 60000);
  EXPECT_EQ(rt.events().yields(), before) << "no yield is due within the interval";
  EXPECT_EQ(view.listedProgress, QStringList{at(QStringLiteral("root/sub/deeper/c"))});
}

TEST_F(RecursiveSearchTest, TheKernelsOwnFileSystemsAreNeverListed) {
  // Their files are settings of the running system; a folder below them gets no rows.
  for (const char* folder : {"/proc/sys", "/sys/kernel"}) {
    if (!QFileInfo(QString::fromLatin1(folder)).isDir()) continue;
    const ListingResult r = list(QString::fromLatin1(folder), true);
    EXPECT_TRUE(view.paths().isEmpty()) << folder;
    EXPECT_TRUE(r.unreadable.isEmpty()) << folder;
  }
}

TEST_F(RecursiveSearchTest, DepthFirstWithOwnFilesFirstAndTheAddedFolderAsRoot) {
  make(QStringLiteral("root/f1"), 1000);
  make(QStringLiteral("root/.hidden"), 10);
  make(QStringLiteral("root/sub/g1"), 2000);
  make(QStringLiteral("root/sub/g2"), 0);
  make(QStringLiteral("root/sub/deeper/h"), 300);
  make(QStringLiteral("root/.dotdir/k"), 40);
  make(QStringLiteral("root/other/m"), 5);
  QDir().mkpath(at(QStringLiteral("root/emptydir")));
  const QString root = at(QStringLiteral("root"));
  const ListingResult r = list(root, true);

  const QStringList got = view.paths();
  ASSERT_EQ(got.size(), 7) << got.join(QLatin1Char(' ')).toStdString();
  // The folder's own files come first.
  QStringList own = got.mid(0, 2);
  own.sort();
  EXPECT_EQ(own, (QStringList{root + QStringLiteral("/.hidden"), root + QStringLiteral("/f1")}));
  // Each subfolder's whole subtree is contiguous, its own files before its subfolders'.
  const qsizetype g1 = got.indexOf(root + QStringLiteral("/sub/g1"));
  const qsizetype g2 = got.indexOf(root + QStringLiteral("/sub/g2"));
  const qsizetype h = got.indexOf(root + QStringLiteral("/sub/deeper/h"));
  ASSERT_GE(g1, 2);
  ASSERT_GE(g2, 2);
  EXPECT_EQ(h, std::max(g1, g2) + 1);
  EXPECT_EQ(std::abs(g1 - g2), 1);
  EXPECT_TRUE(got.contains(root + QStringLiteral("/.dotdir/k")));

  for (const ShredFile& f : view.files) {
    EXPECT_EQ(f.rootFolder, root);
    EXPECT_EQ(f.size, FakeShredView::lengthOf(f.path)) << f.path.toStdString();
    EXPECT_EQ(f.id, FakeShredView::idOf(f.path)) << f.path.toStdString();
  }
  EXPECT_EQ(r.bytes, 1000.0 + 10 + 2000 + 0 + 300 + 40 + 5);
  EXPECT_EQ(r.rootId, FakeShredView::idOf(root));
  EXPECT_TRUE(r.unreadable.isEmpty());
  EXPECT_TRUE(r.mountPoints.isEmpty());
  EXPECT_EQ(view.listedProgress, got);  // every file shown when the interval is 0
  EXPECT_EQ(rt.mousePointer(), 0);
}

TEST_F(RecursiveSearchTest, WithoutRecurseOnlyTheFolderItself) {
  make(QStringLiteral("r/a"), 1);
  make(QStringLiteral("r/sub/b"), 1);
  list(at(QStringLiteral("r")) + QLatin1Char('/'), false);
  EXPECT_EQ(view.paths(), QStringList{at(QStringLiteral("r/a"))});
}

TEST_F(RecursiveSearchTest, AnEmptyFolderAddsNothingAMissingOneGetsARowThatCannotBeShredded) {
  QDir().mkpath(at(QStringLiteral("empty")));
  EXPECT_TRUE(list(at(QStringLiteral("empty")), true).unreadable.isEmpty());
  EXPECT_TRUE(view.files.empty());
  // A folder that cannot be read gets a row of its own (no identity, no length), so the run counts it as not
  // shredded rather than passing over it.
  const QString missing = at(QStringLiteral("no-such-folder"));
  const ListingResult r = list(missing, true);
  EXPECT_EQ(r.unreadable, QStringList{missing});
  EXPECT_EQ(r.bytes, 0.0);
  ASSERT_EQ(view.files.size(), 1u);
  EXPECT_EQ(view.files[0].path, missing);
  EXPECT_FALSE(view.files[0].id.valid());
}

TEST_F(RecursiveSearchTest, LinksFifosAndDevicesAreNeitherListedNorWalked) {
  make(QStringLiteral("r/file"), 10);
  make(QStringLiteral("elsewhere/x"), 10);
  const QByteArray r = nativePath(at(QStringLiteral("r")));
  ASSERT_EQ(::symlink(nativePath(at(QStringLiteral("r/file"))).constData(), (r + "/filelink").constData()),
            0);
  ASSERT_EQ(::symlink(nativePath(at(QStringLiteral("elsewhere"))).constData(), (r + "/dirlink").constData()),
            0);
  ASSERT_EQ(::mkfifo((r + "/fifo").constData(), 0644), 0);
  list(at(QStringLiteral("r")), true);
  EXPECT_EQ(view.paths(), QStringList{at(QStringLiteral("r/file"))});

  // An added path that is itself a link to a folder is refused with an error, with or without a trailing "/":
  // what a link points to is not the user's choice, so nothing is listed through it.
  const QString linkToFolder = at(QStringLiteral("linked"));
  ASSERT_EQ(::symlink(nativePath(at(QStringLiteral("elsewhere"))).constData(),
                      nativePath(linkToFolder).constData()),
            0);
  for (const QString& added : {linkToFolder, linkToFolder + QLatin1Char('/')}) {
    SCOPED_TRACE(added.toStdString());
    EXPECT_THROW(list(added, true), RuntimeError);
    EXPECT_EQ(view.paths().size(), 1);
  }
  EXPECT_EQ(rt.mousePointer(), 0);
}

TEST(QualifyPathAndStripNulls, Table) {
  const struct {
    const char* in;
    const char* out;
  } qualify[] = {{"", "/"}, {"/", "/"}, {"/a", "/a/"}, {"/a/", "/a/"}, {"a b", "a b/"}};
  for (const auto& c : qualify)
    EXPECT_EQ(QualifyPath(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;

  EXPECT_EQ(StripNulls(QStringLiteral("name") + QChar(0) + QStringLiteral("junk")), QStringLiteral("name"));
  EXPECT_EQ(StripNulls(QString(QChar(0))), QString());
  try {
    StripNulls(QStringLiteral("no nul"));
    ADD_FAILURE() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.number(), 5);
  }
}

// The identity text is stored with every row and read back before a file is touched.
TEST(FileIdText, WrittenAsDevInoBirthGenerationAndReadBack) {
  const uint64_t max = ~uint64_t(0);
  const struct {
    fsops::FileId id;
    const char* text;
  } cases[] = {
      {{2049, 12, 0, 77}, "2049:12:0:77"},
      {{0, 1, 1700000000123456789ull, 0}, "0:1:1700000000123456789:0"},
      {{max, max, max, max},
       "18446744073709551615:18446744073709551615:18446744073709551615:18446744073709551615"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.id.text(), QLatin1String(c.text));
    EXPECT_EQ(fsops::FileId::parse(c.id.text()), c.id) << c.text;
  }
  // Three parts read with generation 0; anything else is no identity.
  EXPECT_EQ(fsops::FileId::parse(QStringLiteral("2049:12:5")), (fsops::FileId{2049, 12, 5, 0}));
  for (const char* bad : {"2049:12", "1:2:3:4:5", "1:x:3", ""})
    EXPECT_FALSE(fsops::FileId::parse(QLatin1String(bad)).valid()) << bad;
}

// Equality is exact in every part, so it is an equivalence: a file without a birth time
// is not equal to every file with its inode number.
TEST(FileIdText, EqualityIsExact) {
  const fsops::FileId a{1, 2, 0, 9}, b{1, 2, 0, 10}, c{1, 2, 5, 0};
  EXPECT_FALSE(a == b);
  EXPECT_FALSE(a == c);
  EXPECT_TRUE(a == (fsops::FileId{1, 2, 0, 9}));
}

}  // namespace
}  // namespace zev::test
