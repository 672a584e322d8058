// Adding paths to the bin: drops on the bin grid, the per-path add routine and the
// context menu's hand-over; the duplicate rule and the add's messages.
#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <climits>

#include "bin/grid_rows.h"
#include "bin_fixture.h"
#include "platform/native_path.h"
#include "platform/numbers.h"
#include "platform/rt_error.h"

namespace zev::test {
namespace {

using BinAddTest = BinPageTest;

// The size column's text for whole byte counts is worked out apart from the general rounding:
// both must agree wherever it applies and at its edges, in a locale with a comma as well.
TEST(KbText, AgreesWithTheGeneralTwoDecimalsRounding) {
  std::vector<double> sizes = {-1024, 0.5, 1536.7, 1e15, 102400000.0 * 8};
  for (int64_t n = 0; n <= 120000; ++n) sizes.push_back(double(n));
  for (int64_t n = 120000; n < 102400000 + 3000; n += 9973) sizes.push_back(double(n));
  for (int64_t n = 102400000 - 3000; n < 102400000 + 3000; ++n) sizes.push_back(double(n));
  const QLocale before;
  for (const QLocale::Language language : {QLocale::C, QLocale::German}) {
    QLocale::setDefault(QLocale(language));
    for (const double b : sizes) {
      const QString general = num::formatHashDot00(b / 1024.0) + QStringLiteral(" KB");
      if (kbText(b) != general) {
        ADD_FAILURE() << b << ": " << kbText(b).toStdString() << " != " << general.toStdString();
        break;
      }
    }
  }
  QLocale::setDefault(before);
  EXPECT_EQ(kbText(1536), QStringLiteral("1") + QLocale().decimalPoint() + QStringLiteral("50 KB"));
}

TEST_F(BinAddTest, DropOfFilesAndAFolderWritesBinRowsFlatRowsAndTotals) {
  const QString a = makeFile("a.txt", 1000);
  const QString b = makeFile("b.bin", 3000);
  const QString dir = makeDir("docs");
  const QString d1 = makeFile("docs/one", 512);
  const QString d2 = makeFile("docs/deep/er/two", 1536);
  makeDir("docs/empty");

  drop({a, dir, b});

  ASSERT_EQ(binPaths(), (QStringList{a, dir, b}));
  const FlexGrid* g = page->fgFiles;
  EXPECT_EQ(g->textMatrix(1, 1), QStringLiteral("a.txt"));
  EXPECT_EQ(g->textMatrix(1, 2), QStringLiteral(".98 KB"));
  EXPECT_EQ(g->textMatrix(1, 4), QStringLiteral("1000"));
  EXPECT_EQ(g->textMatrix(1, 6), QStringLiteral("False"));
  // A folder's row sums its files, however deep.
  EXPECT_EQ(g->textMatrix(2, 1), QStringLiteral("docs"));
  EXPECT_EQ(g->textMatrix(2, 2), QStringLiteral("2.00 KB"));
  EXPECT_EQ(g->textMatrix(2, 4), QStringLiteral("2048"));
  EXPECT_EQ(g->textMatrix(2, 6), QStringLiteral("True"));
  EXPECT_EQ(g->textMatrix(3, 6), QStringLiteral("False"));
  EXPECT_FALSE(g->cellPicture(1, 0).isNull());

  // The flat list: the single file, the folder's files (tagged with the folder), the second file.
  const QStringList flat = flatPaths();
  ASSERT_EQ(flat.size(), 4);
  EXPECT_EQ(flat[0], a);
  EXPECT_EQ(QSet<QString>(flat.begin() + 1, flat.begin() + 3), (QSet<QString>{d1, d2}));
  EXPECT_EQ(flat[3], b);
  const FlexGrid* all = page->fgFilesALL;
  EXPECT_TRUE(all->textMatrix(1, 6).isEmpty());
  EXPECT_EQ(all->textMatrix(2, 6), dir);
  EXPECT_EQ(all->textMatrix(3, 6), dir);
  EXPECT_TRUE(all->textMatrix(4, 6).isEmpty());
  EXPECT_EQ(all->textMatrix(4, 4), QStringLiteral("3000"));
  expectTrailingRows();

  // The batch ends with the totals and the grid shown again; no message.
  EXPECT_EQ(totalBytes(), QStringLiteral("6048"));
  EXPECT_EQ(totalFiles(), QStringLiteral("4"));
  EXPECT_TRUE(page->cmdShred_file->isEnabled());
  EXPECT_TRUE(rt.lastBinState);
  EXPECT_TRUE(page->fgFiles->visibleProp());
  EXPECT_TRUE(page->fgFilesALL->visibleProp());
  EXPECT_FALSE(page->txtAddFile->isVisibleTo(page));
  EXPECT_TRUE(rt.scripted.shown().empty());
  // The pending item keeps the last add.
  EXPECT_EQ(page->pending().gItemPath, b);
  EXPECT_EQ(page->pending().gItemName, QStringLiteral("b.bin"));
}

TEST_F(BinAddTest, AddPathToBinAddsFilesAndFoldersAndLeavesTheTotalsToTheCaller) {
  const QString f = makeFile("single", 10);
  const QString dir = makeDir("folder");
  makeFile("folder/x", 100);
  makeFile("folder/sub/y", 200);
  makeDir("emptyfolder");

  const int totalsBefore = rt.binStateCalls;
  // The desktop window's bar runs while a folder is listed on this road.
  bool barShown = false;
  rt.events().hook = [&] { barShown = barShown || !rt.desktopBar.isHidden(); };
  page->AddPathToBin(dir);
  page->AddPathToBin(f);
  page->AddPathToBin(at("emptyfolder"));
  EXPECT_EQ(rt.binStateCalls, totalsBefore);
  EXPECT_EQ(totalBytes(), QStringLiteral("0"));

  EXPECT_EQ(binPaths(), (QStringList{dir, f, at("emptyfolder")}));
  EXPECT_EQ(page->fgFiles->textMatrix(1, 4), QStringLiteral("300"));
  EXPECT_EQ(page->fgFiles->textMatrix(2, 2), QStringLiteral(".01 KB"));
  // An empty folder: a row of ".00 KB", "0", True, and no flat row.
  EXPECT_EQ(page->fgFiles->textMatrix(3, 2), QStringLiteral(".00 KB"));
  EXPECT_EQ(page->fgFiles->textMatrix(3, 4), QStringLiteral("0"));
  EXPECT_EQ(page->fgFiles->textMatrix(3, 6), QStringLiteral("True"));
  EXPECT_EQ(flatPaths().size(), 3);
  EXPECT_EQ(page->fgFilesALL->textMatrix(3, 3), f);
  EXPECT_TRUE(barShown);
  EXPECT_TRUE(rt.desktopBar.isHidden());
  expectTrailingRows();

  page->TotalBytes();
  EXPECT_EQ(totalBytes(), QStringLiteral("310"));
  EXPECT_EQ(totalFiles(), QStringLiteral("3"));
}

TEST_F(BinAddTest, DuplicateRuleIsCaseSensitiveAndKnowsAnObjectUnderAnySpelling) {
  const QString lower = makeFile("name", 5);
  const QString upper = makeFile("NAME", 7);
  const QString dir = makeDir("dir");
  makeFile("dir/in", 3);
  // A second name of a file (a hard link) is another entry: it may be chosen too.
  const QString second = at("second");
  ASSERT_EQ(::link(nativePath(lower).constData(), nativePath(second).constData()), 0);

  drop({lower, upper, lower});
  page->AddPathToBin(upper);
  page->AddPathToBin(dir);
  // The same folder under other spellings is known by its identity as the same item, with no message: two
  // items of one folder would shred it twice and then miss each other.
  const QString base = dir.left(dir.lastIndexOf(QLatin1Char('/')));
  for (const QString& spelling : {dir + QLatin1Char('/'), QLatin1Char('/') + dir,
                                  dir + QStringLiteral("/../dir"), base + QStringLiteral("/./dir//")})
    page->AddPathToBin(spelling);
  drop({dir, QLatin1Char('/') + lower, second});

  EXPECT_EQ(binPaths(), (QStringList{lower, upper, dir, second}));
  EXPECT_EQ(flatPaths().size(), 4);
  EXPECT_TRUE(rt.scripted.shown().empty());
}

// Every way in spells a path as it likes: the row, and the rows listed below a folder,
// carry one spelling; ".." is left as it is.
TEST_F(BinAddTest, EachSpellingOfAPathGivesOneNormalisedRow) {
  struct Case {
    QString given;
    QString row;
  };
  for (int i = 0; i < 7; ++i) makeFile(QStringLiteral("d%1/in").arg(i), 1);
  const QString r = root;
  const Case cases[] = {
      {QLatin1Char('/') + r + QStringLiteral("//d0//in"), r + QStringLiteral("/d0/in")},
      {r + QStringLiteral("/./d1/./in"), r + QStringLiteral("/d1/in")},
      {r + QStringLiteral("/d2/"), r + QStringLiteral("/d2")},
      {r + QStringLiteral("/d3/."), r + QStringLiteral("/d3")},
      {r + QStringLiteral("/d4/.//./"), r + QStringLiteral("/d4")},
      {r + QStringLiteral("/d5/../d5/in"), r + QStringLiteral("/d5/../d5/in")},
      // Just under the system's limit: taken, and no longer long.
      {r + QString(PATH_MAX - 1 - r.size() - 6, QLatin1Char('/')) + QStringLiteral("d6//in"),
       r + QStringLiteral("/d6/in")},
  };
  QStringList rows;
  for (const Case& c : cases) {
    page->AddPathToBin(c.given);
    rows << c.row;
  }
  // Relative spellings, as a command line gives them.
  const QString cwd = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(root));
  makeFile(QStringLiteral("rel/in"), 1);
  page->AddPathToBin(QStringLiteral("rel/."));
  page->AddPathToBin(QStringLiteral("./rel//in"));
  QDir::setCurrent(cwd);
  rows << QStringLiteral("rel") << QStringLiteral("rel/in");

  EXPECT_EQ(binPaths(), rows);
  EXPECT_TRUE(flatPaths().contains(r + QStringLiteral("/d2/in")));
  EXPECT_TRUE(flatPaths().contains(r + QStringLiteral("/d4/in")));
  EXPECT_TRUE(rt.scripted.shown().empty()) << rt.scripted.last().text.toStdString();
}

// A path the system would refuse is refused with a message, whatever it names ("/" as
// 100,000 "/" here), before anything is listed below it.
TEST_F(BinAddTest, APathLongerThanTheSystemAllowsIsRefusedWithAMessage) {
  const QString ok = makeFile("ok", 3);
  rt.g.gNumArgs = 2;
  page->ProcessCommandLine({QString(), QString(100000, QLatin1Char('/')), ok});
  rt.g.gNumArgs = 1;
  page->ProcessCommandLine({QString(), QString(PATH_MAX, QLatin1Char('/'))});
  EXPECT_EQ(binPaths(), QStringList{ok});
  EXPECT_TRUE(flatPaths() == QStringList{ok});
  const QString text = QStringLiteral("Can not ADD this file or folder.\r\n\r\n") +
                       QString(200, QLatin1Char('/')) +
                       QStringLiteral(
                           "...\r\n\r\nIts path is longer than the system allows (4096 bytes); it "
                           "was not added.");
  EXPECT_EQ(boxTexts(), (std::vector<QString>{text, text}));
  EXPECT_EQ(rt.scripted.last().icon, MsgIcon::Critical);
}

TEST_F(BinAddTest, DropWithoutFilesShowsTheFormatMessageAndAddsNothing) {
  auto* mime = new QMimeData;
  mime->setText(QStringLiteral("just text"));
  mime->setUrls({QUrl(QStringLiteral("https://example.org/x"))});
  dropMime(mime);

  ASSERT_EQ(rt.scripted.shown().size(), 1u);
  EXPECT_EQ(rt.scripted.last().text, QStringLiteral("Can not add this file or folder.\r\n\r\n"));
  EXPECT_EQ(rt.scripted.last().icon, MsgIcon::Critical);
  EXPECT_EQ(rt.scripted.last().title, QStringLiteral("ZEV Radazivi"));
  EXPECT_EQ(page->fgFiles->rows(), 2);
  EXPECT_TRUE(page->fgFiles->visibleProp());
  EXPECT_FALSE(page->cmdShred_file->isEnabled());
}

TEST_F(BinAddTest, MissingPathShowsTheGenericMessageAndEndsOnlyItsRoad) {
  const QString ok = makeFile("ok", 1);
  const QString missing = at("gone");

  // The per-path routine reports and returns: the next path is added.
  page->AddPathToBin(missing);
  page->AddPathToBin(ok);
  ASSERT_EQ(rt.scripted.shown().size(), 1u);
  EXPECT_EQ(rt.scripted.last().text, QStringLiteral("53\r\nFile not found\r\nmodProcessDragDrop"));
  EXPECT_EQ(rt.scripted.last().icon, MsgIcon::None);
  EXPECT_EQ(binPaths(), QStringList{ok});

  // In a drop the rest of the batch is dropped, and the totals still follow.
  const QString later = makeFile("later", 2);
  drop({missing, later});
  EXPECT_EQ(rt.scripted.shown().size(), 2u);
  EXPECT_EQ(binPaths(), QStringList{ok});
  EXPECT_EQ(totalBytes(), QStringLiteral("1"));
  EXPECT_TRUE(page->fgFiles->visibleProp());
}

TEST_F(BinAddTest, ALinkIsRefusedWithOrWithoutATrailingSlashAndItsTargetIsNotAdded) {
  const QString target = makeFile("target", 5000);
  const QString dir = makeDir("realdir");
  makeFile("realdir/inside", 10);
  const QString fileLink = at("filelink");
  const QString dirLink = at("dirlink");
  ASSERT_EQ(::symlink(nativePath(target).constData(), nativePath(fileLink).constData()), 0);
  ASSERT_EQ(::symlink(nativePath(dir).constData(), nativePath(dirLink).constData()), 0);

  drop({fileLink, dirLink, dirLink + QLatin1Char('/')});
  page->AddPathToBin(dirLink + QLatin1Char('/'));

  EXPECT_TRUE(binPaths().isEmpty());
  EXPECT_TRUE(flatPaths().isEmpty());
  const QString tail = QStringLiteral("\r\n\r\nIt is a symbolic link; what it points to was not added.");
  EXPECT_EQ(boxTexts(), (std::vector<QString>{
                            QStringLiteral("Can not ADD this file or folder.\r\n\r\n") + fileLink + tail,
                            QStringLiteral("Can not ADD this file or folder.\r\n\r\n") + dirLink + tail,
                            QStringLiteral("Can not ADD this file or folder.\r\n\r\n") + dirLink + tail,
                            QStringLiteral("Can not ADD this file or folder.\r\n\r\n") + dirLink + tail}));
  EXPECT_EQ(rt.scripted.last().icon, MsgIcon::Critical);
  EXPECT_FALSE(page->cmdShred_file->isEnabled());
}

TEST_F(BinAddTest, NamesThatAreNotUtf8SurviveTheDrop) {
  const QByteArray raw = nativePath(root) + "/caf\xe9";
  const int fd = ::open(raw.constData(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "abc", 3), 3);
  ::close(fd);

  auto* mime = new QMimeData;
  mime->setUrls({QUrl::fromEncoded("file://" + raw.toPercentEncoding("/"))});
  dropMime(mime);

  ASSERT_EQ(binPaths().size(), 1);
  EXPECT_EQ(nativePath(page->fgFiles->textMatrix(1, 3)), raw);
  EXPECT_EQ(nativePath(page->fgFiles->textMatrix(1, 1)), QByteArray("caf\xe9"));
  EXPECT_EQ(page->fgFiles->textMatrix(1, 4), QStringLiteral("3"));
  EXPECT_TRUE(rt.scripted.shown().empty());
  ::unlink(raw.constData());
}

TEST_F(BinAddTest, AnAddArrivingDuringAnotherIsHeldAndCarriedOutInOrder) {
  const QString dir = makeDir("slow");
  makeFile("slow/1", 1);
  makeFile("slow/2", 2);
  const QString dropped = makeFile("dropped", 4);
  const QString handed = makeFile("handed", 8);
  const QString viaMenu = makeFile("menu", 16);

  size_t heldDuringListing = 0;
  QStringList binDuringListing;
  rt.events().hook = [&] {
    if (heldDuringListing || !page->txtAddFile->isVisibleTo(page)) return;
    drop({dropped});
    page->AddPathToBin(handed);
    rt.g.gNumArgs = 1;
    page->ProcessCommandLine({QString(), viaMenu});
    heldDuringListing = page->heldRequests();
    binDuringListing = binPaths();
  };
  drop({dir});
  rt.events().hook = nullptr;

  EXPECT_EQ(heldDuringListing, 3u);
  EXPECT_TRUE(binDuringListing.isEmpty());
  EXPECT_EQ(binPaths(), (QStringList{dir, dropped, handed, viaMenu}));
  EXPECT_EQ(flatPaths().size(), 5);
  EXPECT_EQ(page->fgFilesALL->textMatrix(3, 3), dropped);
  EXPECT_EQ(totalBytes(), QStringLiteral("31"));
  EXPECT_EQ(page->heldRequests(), 0u);
  expectTrailingRows();
}

TEST_F(BinAddTest, ProcessCommandLineAddsInOrderSkipsDuplicatesAndTotalsOnce) {
  const QString a = makeFile("a", 100);
  const QString b = makeFile("b", 200);
  const QString dir = makeDir("c");
  makeFile("c/d", 300);
  ArgumentList list{QString(), a, b, a, dir};
  rt.g.gNumArgs = 4;
  const int before = rt.binStateCalls;

  page->ProcessCommandLine(list);

  EXPECT_EQ(binPaths(), (QStringList{a, b, dir}));
  EXPECT_EQ(rt.binStateCalls, before + 1);
  EXPECT_EQ(totalBytes(), QStringLiteral("600"));
  EXPECT_TRUE(rt.scripted.shown().empty());
}

TEST_F(BinAddTest, ProcessCommandLineWithTooShortAListStopsWithoutTotals) {
  const QString a = makeFile("a", 100);
  const QString b = makeFile("b", 200);
  rt.g.gNumArgs = 3;
  const int before = rt.binStateCalls;

  page->ProcessCommandLine({QString(), a, b});

  EXPECT_EQ(binPaths(), (QStringList{a, b}));
  ASSERT_EQ(rt.scripted.shown().size(), 1u);
  EXPECT_EQ(rt.scripted.last().text, QStringLiteral("9\r\nSubscript out of range\r\nfrmMain"));
  EXPECT_EQ(rt.scripted.last().icon, MsgIcon::None);
  EXPECT_EQ(rt.binStateCalls, before);
  EXPECT_EQ(totalBytes(), QStringLiteral("0"));

  // No count: nothing added, only the totals.
  rt.g.gNumArgs = 0;
  page->ProcessCommandLine({QString()});
  EXPECT_EQ(rt.binStateCalls, before + 1);
  EXPECT_EQ(totalBytes(), QStringLiteral("300"));
}

}  // namespace
}  // namespace zev::test
