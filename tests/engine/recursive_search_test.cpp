// The folder listing: order, root folder, sizes, what is listed and what is walked.
#include "engine/recursive_search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>

#include "engine_test_util.h"
#include "platform/flex_grid.h"
#include "platform/progress_bar.h"
#include "platform/rt_error.h"
#include "support/file_page_fixture.h"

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
  QStringList paths() const {
    QStringList out;
    for (int64_t r = 1; r <= fx.fgFilesALL->rows() - 2; ++r) out << fx.fgFilesALL->textMatrix(r, 3);
    return out;
  }
  void list(const QString& folder, bool recurse, int yieldMs = 0) {
    fx.rt.g.pending.gItemPath = folder;
    fx.rt.g.pending.gItemSize = 0;
    ModRecursiveSearch search(fx.rt, fx.ui);
    search.fileYield().setInterval(yieldMs);
    search.RecursiveSearch(folder, recurse, *fx.fgFilesALL);
  }

  QTemporaryDir tmp;
  FilePageFixture fx;
};

TEST_F(RecursiveSearchTest, WithYieldsOnTimeTheStatusLineStillEndsOnTheLastFileListed) {
  make(QStringLiteral("root/a"), 1);
  make(QStringLiteral("root/sub/b"), 1);
  make(QStringLiteral("root/sub/deeper/c"), 1);
  const uint64_t before = fx.rt.events().yields();
  list(at(QStringLiteral("root")), true, 60000);
  EXPECT_EQ(fx.rt.events().yields(), before) << "no yield is due within the interval";
  EXPECT_EQ(fx.ui.txtAddFile->text(), QStringLiteral("Adding File...  ") + at(QStringLiteral("root/sub/deeper/c")));
}

TEST_F(RecursiveSearchTest, TheKernelsOwnFileSystemsAreNeverListed) {
  // Their files are settings of the running system; a folder below them gets no rows.
  for (const char* folder : {"/proc/self", "/sys/kernel"}) {
    if (!QFileInfo(QString::fromLatin1(folder)).isDir()) continue;
    list(QString::fromLatin1(folder), true);
    EXPECT_TRUE(paths().isEmpty()) << folder;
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
  list(root, true);

  const QStringList got = paths();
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

  for (int64_t r = 1; r <= 7; ++r) {
    EXPECT_EQ(fx.fgFilesALL->textMatrix(r, 6), root);
    EXPECT_TRUE(fx.fgFilesALL->textMatrix(r, 5).isEmpty());
    const QString p = fx.fgFilesALL->textMatrix(r, 3);
    EXPECT_EQ(fx.fgFilesALL->textMatrix(r, 1), p.mid(p.lastIndexOf(QLatin1Char('/')) + 1));
  }
  EXPECT_EQ(fx.fgFilesALL->textMatrix(8, 5), QStringLiteral("dont remove"));
  EXPECT_EQ(fx.rt.g.pending.gItemSize, 1000.0 + 10 + 2000 + 0 + 300 + 40 + 5);
  const qsizetype f1 = got.indexOf(root + QStringLiteral("/f1"));
  EXPECT_EQ(fx.fgFilesALL->textMatrix(f1 + 1, 2), QStringLiteral(".98 KB"));
  EXPECT_EQ(fx.fgFilesALL->textMatrix(f1 + 1, 4), QStringLiteral("1000"));
  EXPECT_EQ(fx.ui.txtAddFile->text(), QStringLiteral("Adding File...  ") + got.last());
  EXPECT_EQ(fx.rt.mousePointer(), 0);
}

TEST_F(RecursiveSearchTest, WithoutRecurseOnlyTheFolderItself) {
  make(QStringLiteral("r/a"), 1);
  make(QStringLiteral("r/sub/b"), 1);
  list(at(QStringLiteral("r")) + QLatin1Char('/'), false);
  EXPECT_EQ(paths(), QStringList{at(QStringLiteral("r/a"))});
}

TEST_F(RecursiveSearchTest, EmptyOrUnreadableFolderAddsNothing) {
  QDir().mkpath(at(QStringLiteral("empty")));
  list(at(QStringLiteral("empty")), true);
  list(at(QStringLiteral("no-such-folder")), true);
  EXPECT_TRUE(paths().isEmpty());
  EXPECT_EQ(fx.rt.g.pending.gItemSize, 0.0);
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
  EXPECT_EQ(paths(), QStringList{at(QStringLiteral("r/file"))});

  // An added path that is itself a link to a folder is not walked either.
  const QString linkToFolder = at(QStringLiteral("linked"));
  ASSERT_EQ(::symlink(nativePath(at(QStringLiteral("elsewhere"))).constData(),
                      nativePath(linkToFolder).constData()),
            0);
  list(linkToFolder, true);
  EXPECT_EQ(paths().size(), 1);
}

TEST_F(RecursiveSearchTest, TheActivityIndicatorWrapsWithinTheBarsMaximum) {
  for (int i = 0; i < 12; ++i) make(QStringLiteral("r/f%1").arg(i), 1);
  fx.rt.desktopBar.setMax(5);
  list(at(QStringLiteral("r")), true);
  EXPECT_EQ(paths().size(), 12);
  EXPECT_LT(fx.rt.desktopBar.value(), 5.0f);
  EXPECT_FLOAT_EQ(fx.rt.desktopBar.value(), 12 % 5);

  fx.rt.desktopBar.setMax(100);
  fx.rt.desktopBar.setValue(97);
  list(at(QStringLiteral("r")), true);
  EXPECT_FLOAT_EQ(fx.rt.desktopBar.value(), 10.0f);  // 98, then 0 (99 wraps), then 10 more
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

}  // namespace
}  // namespace zev::test
