// Removing bin items with the right mouse button, the hover selection, and ClearBin.
#include <QLineEdit>

#include "bin_fixture.h"

namespace zev::test {
namespace {

class BinRemoveTest : public BinPageTest {
 protected:
  void SetUp() override {
    // The window is shown and exposed before each test so that visualRect returns real geometry
    // for the rows.
    rt.window.resize(800, 600);
    rt.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&rt.window));
  }
  // Where row r of the bin grid is on its viewport.
  QPoint rowPoint(int64_t r) {
    // Pending events are processed first so that rows just dropped into the bin are laid out
    // before their rectangle is read.
    QCoreApplication::processEvents();
    QTableView* v = page->fgFiles->view();
    // Grid rows are counted from 1 while model indexes start at 0, hence r - 1; column 1 supplies
    // a point inside the row. For example, rowPoint(2) is the centre of model row 1, column 1.
    return v->visualRect(v->model()->index(int(r - 1), 1)).center();
  }
  void mouse(QEvent::Type type, const QPoint& at, Qt::MouseButton button, Qt::MouseButtons held) {
    QWidget* vp = page->fgFiles->view()->viewport();
    // The local position is in viewport coordinates and the global one is mapped from it, so the
    // two agree as they would in a real event.
    QMouseEvent e(type, QPointF(at), vp->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(vp, &e);
  }
  // The pointer moves onto row r, then presses and releases a button there.
  void clickRow(int64_t r, Qt::MouseButton button) {
    const QPoint p = rowPoint(r);
    // The move comes first because hovering is what makes the row current, and the press then acts
    // on that row.
    mouse(QEvent::MouseMove, p, Qt::NoButton, Qt::NoButton);
    mouse(QEvent::MouseButtonPress, p, button, button);
    mouse(QEvent::MouseButtonRelease, p, button, Qt::NoButton);
  }
};

TEST_F(BinRemoveTest, HoverSelectsTheRowUnderThePointerButNeverTheHeader) {
  drop({makeFile("a", 1), makeFile("b", 2)});
  mouse(QEvent::MouseMove, rowPoint(2), Qt::NoButton, Qt::NoButton);
  EXPECT_EQ(page->fgFiles->row(), 2);
  EXPECT_EQ(page->fgFiles->rowSel(), 2);
  EXPECT_EQ(page->fgFiles->col(), 1);
  // Hovering selects the whole row, from column 1 to the last column.
  EXPECT_EQ(page->fgFiles->colSel(), page->fgFiles->cols() - 1);
  // Over the header: unchanged.
  QWidget* header = page->fgFiles->view()->horizontalHeader()->viewport();
  // This move goes to the header's own viewport, not the grid's, so the current row must stay at
  // 2.
  QMouseEvent over(QEvent::MouseMove, QPointF(5, 5), header->mapToGlobal(QPointF(5, 5)), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(header, &over);
  EXPECT_EQ(page->fgFiles->row(), 2);
  // The trailing row can become current.
  mouse(QEvent::MouseMove, rowPoint(3), Qt::NoButton, Qt::NoButton);
  EXPECT_EQ(page->fgFiles->row(), 3);
}

TEST_F(BinRemoveTest, RightButtonRemovesAFolderItemWithAllItsFiles) {
  const QString single = makeFile("single", 10);
  const QString dir = makeDir("dir");
  makeFile("dir/a", 100);
  makeFile("dir/sub/b", 200);
  const QString other = makeFile("other", 5);
  drop({single, dir, other});
  ASSERT_EQ(flatPaths().size(), 4);
  const int before = rt.binStateCalls;

  // Other buttons change nothing and compute nothing.
  clickRow(2, Qt::LeftButton);
  clickRow(2, Qt::MiddleButton);
  EXPECT_EQ(binPaths().size(), 3);
  EXPECT_EQ(rt.binStateCalls, before);

  // The status line shows each file as it goes.
  QStringList shownWhileRemoving;
  // The hook runs while the removal processes events during its walk, and records the status text
  // whenever it is visible.
  rt.events().hook = [&] {
    if (page->txtAddFile->isVisibleTo(page)) shownWhileRemoving << page->txtAddFile->text();
  };
  clickRow(2, Qt::RightButton);
  rt.events().hook = nullptr;

  EXPECT_EQ(binPaths(), (QStringList{single, other}));
  EXPECT_EQ(flatPaths(), (QStringList{single, other}));
  EXPECT_EQ(shownWhileRemoving.size(), 3);  // once before the walk, then after each of the two files
  EXPECT_TRUE(shownWhileRemoving.last().startsWith(QStringLiteral("Removing file... ") + dir + "/"));
  EXPECT_FALSE(page->txtAddFile->isVisibleTo(page));
  EXPECT_TRUE(page->fgFilesALL->visibleProp());
  EXPECT_EQ(rt.binStateCalls, before + 1);
  // 10 + 5 = 15: the folder's 300 bytes are gone from the total.
  EXPECT_EQ(totalBytes(), QStringLiteral("15"));
  expectTrailingRows();
  // Nothing on disk was touched.
  EXPECT_TRUE(QFileInfo::exists(at("dir/sub/b")));
}

TEST_F(BinRemoveTest, RemovingAFileThatAlsoLiesInAnAddedFolderKeepsTheFolderWhole) {
  const QString dir = makeDir("dir");
  const QString inner = makeFile("dir/inner", 300);
  makeFile("dir/Inner2", 7);
  drop({dir, inner});
  ASSERT_EQ(flatPaths().size(), 3);
  // inner is listed twice in the flat list, once through dir and once as its own item; removing
  // row 2 drops both entries but leaves dir in the bin.
  ASSERT_EQ(flatPaths().count(inner), 2);

  clickRow(2, Qt::RightButton);

  EXPECT_EQ(binPaths(), QStringList{dir});
  EXPECT_EQ(flatPaths(), QStringList{at("dir/Inner2")});
  // The folder row still reports 300 + 7 = 307, and the total follows it even though the flat list
  // now holds only Inner2.
  EXPECT_EQ(page->fgFiles->textMatrix(1, 4), QStringLiteral("307"));
  EXPECT_EQ(totalBytes(), QStringLiteral("307"));
}

TEST_F(BinRemoveTest, FlatRowsDifferingOnlyInCaseStay) {
  const QString lower = makeFile("case", 1);
  const QString upper = makeFile("CASE", 2);
  drop({lower, upper});
  // Only "case" goes; "CASE" stays because rows are compared with case.
  clickRow(1, Qt::RightButton);
  EXPECT_EQ(binPaths(), QStringList{upper});
  EXPECT_EQ(flatPaths(), QStringList{upper});
}

TEST_F(BinRemoveTest, RightButtonOnTheTrailingRowOnlyComputesTheTotals) {
  drop({makeFile("a", 1)});
  const int before = rt.binStateCalls;
  bool statusShown = false;
  rt.events().hook = [&] { statusShown = statusShown || page->txtAddFile->isVisibleTo(page); };
  // With one item, row 2 is the trailing row.
  clickRow(2, Qt::RightButton);
  rt.events().hook = nullptr;
  EXPECT_EQ(binPaths().size(), 1);
  EXPECT_FALSE(statusShown);
  EXPECT_EQ(rt.binStateCalls, before + 1);
}

TEST_F(BinRemoveTest, ClearBinOfAnEmptyAndOfAFullBin) {
  const int before = rt.binStateCalls;
  page->ClearBin();
  EXPECT_EQ(rt.binStateCalls, before);
  // An empty bin still has two grid rows, which is the resting state ClearBin returns to.
  EXPECT_EQ(page->fgFiles->rows(), 2);

  const QString dir = makeDir("dir");
  makeFile("dir/x", 10);
  drop({makeFile("a", 1), dir, makeFile("b", 2)});
  const int full = rt.binStateCalls;
  page->ClearBin();
  // The bin held three items, and clearing it makes three more bin-state calls.
  EXPECT_EQ(rt.binStateCalls, full + 3);
  EXPECT_EQ(page->fgFiles->rows(), 2);
  EXPECT_EQ(page->fgFilesALL->rows(), 2);
  expectTrailingRows();
  EXPECT_EQ(totalBytes(), QStringLiteral("0"));
  EXPECT_FALSE(page->cmdShred_file->isEnabled());
  EXPECT_FALSE(rt.lastBinState);
  // Clearing asks nothing and shows no message, and it leaves the file on disk in place.
  EXPECT_TRUE(rt.scripted.shown().empty());
  EXPECT_TRUE(QFileInfo::exists(at("dir/x")));
}

}  // namespace
}  // namespace zev::test
