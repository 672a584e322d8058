// The drive list of the free-space page: rows, labels, hidden cells, the splash bar,
// and the refresh of the selected row's free space.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "freespace/free_space_fixture.h"
#include "platform/numbers.h"

namespace zev {
namespace {

using test::FreeSpaceFixture;

// Three mount points: two ready folders (one labelled) and one that no longer exists.
struct DriveListFixture : FreeSpaceFixture {
  QTemporaryDir tmp;
  QString a, b, gone;
  ProgressBar splashBar;
  std::vector<float> barAtYield;

  DriveListFixture() {
    a = tmp.filePath("a");
    b = tmp.filePath("b");
    gone = tmp.filePath("gone");
    QDir().mkpath(a);
    QDir().mkpath(b);
    QDir().mkpath(tmp.filePath("labels"));
    test::writeFile(tmp.filePath("disk"), "x");
    QFile::link(tmp.filePath("disk"), tmp.filePath("labels/DATA"));
    page.fso().setLabelDir(tmp.filePath("labels"));
    page.fso().setMountInfoText("1 1 0:60 / " + b.toUtf8() + " rw - tmpfs tmpfs rw\n" + "2 1 8:99 / " +
                                a.toUtf8() + " rw - ext4 " + tmp.filePath("disk").toUtf8() + " rw\n" +
                                "3 1 0:61 / " + gone.toUtf8() + " rw - ext4 /dev/vdz rw\n");
    rt.loadBar = &splashBar;
    rt.events().hook = [this] { barAtYield.push_back(splashBar.value()); };
  }
};

TEST(DriveList, RowsLabelsCellsAndSplashBar) {
  DriveListFixture f;
  f.splashBar.setMax(50);
  f.splashBar.setValue(40);
  f.page.LoadDrives();
  FlexGrid* g = f.page.fgDrives;

  // Header, three drives in mount-point order, one empty row.
  ASSERT_EQ(g->rows(), 5);
  EXPECT_EQ(g->textMatrix(1, 0), "DATA (" + f.a + ")");
  EXPECT_EQ(g->textMatrix(1, 1), "Fixed");
  EXPECT_EQ(g->textMatrix(1, 4), "EXT4");
  EXPECT_EQ(g->textMatrix(1, 7), f.a);
  EXPECT_EQ(g->textMatrix(2, 0), " (" + f.b + ")");  // no label: the blank stays
  EXPECT_EQ(g->textMatrix(2, 1), "RAM Disk");
  EXPECT_EQ(g->textMatrix(2, 4), "TMPFS");
  EXPECT_EQ(g->textMatrix(2, 7), f.b);
  // Not ready: label without blank, type, nothing else.
  EXPECT_EQ(g->textMatrix(3, 0), "(" + f.gone + ")");
  EXPECT_EQ(g->textMatrix(3, 1), "Fixed");
  for (int c = 2; c <= 7; ++c) EXPECT_TRUE(g->textMatrix(3, c).isEmpty()) << c;
  for (int c = 0; c <= 9; ++c) EXPECT_TRUE(g->textMatrix(4, c).isEmpty()) << c;

  // Ready rows: GB texts agree with the hidden byte counts.
  for (int r : {1, 2}) {
    const double free = num::strictNumber(g->textMatrix(r, 5));
    const double total = num::strictNumber(g->textMatrix(r, 6));
    EXPECT_GT(total, 0);
    EXPECT_LE(free, total);
    EXPECT_EQ(g->textMatrix(r, 2), num::formatHash0Dot00(free / 1024 / 1024 / 1024) + " GB");
    EXPECT_EQ(g->textMatrix(r, 3), num::formatHash0Dot00(total / 1024 / 1024 / 1024) + " GB");
  }

  // The bar starts at 0, follows the row counter (seen at each ready drive's yield)
  // and ends at its Max, the number of drives.
  EXPECT_EQ(f.barAtYield, (std::vector<float>{1, 2}));
  EXPECT_EQ(f.splashBar.max(), 3);
  EXPECT_EQ(f.splashBar.value(), 3);
}

TEST(DriveList, WithoutSplashBarAndWithoutDrives) {
  FreeSpaceFixture f;
  f.page.fso().setMountInfoText("22 28 0:21 / /proc rw - proc proc rw\n");
  f.page.LoadDrives();
  EXPECT_EQ(f.page.fgDrives->rows(), 2);
}

TEST(DriveList, UpdateFreeSpaceRefreshesOnlyTheSelectedMatchingRow) {
  DriveListFixture f;
  f.page.LoadDrives();
  FlexGrid* g = f.page.fgDrives;
  g->setTextMatrix(1, 5, "1");
  g->setTextMatrix(1, 2, "old");
  g->setTextMatrix(2, 5, "2");
  g->setRow(1);
  f.page.UpdateFreeSpace();
  EXPECT_GT(num::strictNumber(g->textMatrix(1, 5)), 1);
  EXPECT_NE(g->textMatrix(1, 2), "old");
  EXPECT_EQ(g->textMatrix(2, 5), "2");

  // A row whose label no longer matches its drive is never refreshed.
  g->setRow(2);
  g->setTextMatrix(2, 0, "OTHER (" + f.b + ")");
  f.page.UpdateFreeSpace();
  EXPECT_EQ(g->textMatrix(2, 5), "2");
}

}  // namespace
}  // namespace zev
