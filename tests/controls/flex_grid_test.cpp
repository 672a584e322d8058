// The grid control: header format, bin rows, removal, hidden columns and grids, cell
// storage, drops and mouse events.
#include "controls/flex_grid.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QMimeData>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QUrl>
#include <functional>
#include <optional>
#include <vector>

#include "controls/grid_model.h"
#include "controls/twips.h"
#include "platform/native_path.h"
#include "platform/rt_error.h"
#include "support/errors.h"

namespace zev {
namespace {

using test::errorOf;

// Segments are separated by '|'. A leading '<' aligns the column left and '>' aligns it right, and
// the rest of the segment, spaces included, is the header text. Four segments for seven columns
// leave columns 4 to 6 without a header.
const QString kBinFormat = QStringLiteral("<    |<   File   |>   Size   |<   Path   ");

// Set up as the main window sets up the bin grid.
void setUpBinGrid(FlexGrid& g) {
  g.setFormatString(kBinFormat);
  g.setRowHeightMin(300);
  // Widths are in twips. A width of 0 hides a column but keeps its text, so columns 4 to 6 are
  // hidden.
  const int widths[] = {300, 3500, 1200, 7500, 0, 0, 0};
  for (int c = 0; c < 7; ++c) g.setColWidth(c, widths[c]);
  // The marker in column 5 of the last row sets the trailing row apart from file rows.
  g.setTextMatrix(1, 5, QStringLiteral("dont remove"));
}

// Each call makes a new 16×16 pixmap with its own cacheKey, even when the colour, and so the
// content, is the same.
QPixmap icon(Qt::GlobalColor color) {
  QPixmap pm(16, 16);
  pm.fill(color);
  return pm;
}

// The bin's append steps.
void appendBinRow(FlexGrid& g, const QPixmap& pic, const QStringList& fields) {
  // The new file is written into the current trailing row, and then a fresh trailing row is added
  // below it. On an empty bin rows() is 2, so r is 1.
  const int64_t r = g.rows() - 1;
  g.setRow(r);
  g.setCol(0);
  // setCellPicture acts on the current cell, which is why row r and column 0 are made current
  // first.
  g.setCellPicture(pic);
  // Fields 0 to 3 go to columns 1 to 4 and field 4 goes to column 6. Clearing column 5 removes the
  // trailing-row marker from what is now a file row.
  for (int c = 1; c <= 4; ++c) g.setTextMatrix(r, c, fields.value(c - 1));
  g.setTextMatrix(r, 5, QString());
  g.setTextMatrix(r, 6, fields.value(4));
  // The new last row gets the marker. Setting col to the last column with colSel 1 makes the
  // selection span columns 1 to 6 of that row, and TopRow scrolls it into view.
  g.setRows(g.rows() + 1);
  g.setRow(g.rows() - 1);
  g.setRowSel(g.row());
  g.setTextMatrix(g.row(), 5, QStringLiteral("dont remove"));
  g.setCol(g.cols() - 1);
  g.setColSel(1);
  g.setTopRow(g.row());
}

// Five fields: name, size text, a path under /data/, a byte count and a flag for column 6.
QStringList fieldsFor(const QString& name) {
  return {name, QStringLiteral(".50 KB"), QStringLiteral("/data/") + name, QStringLiteral("512"),
          QStringLiteral("False")};
}

// A window holding a shown grid.
struct Shown {
  QWidget window;
  FlexGrid* grid;
  // The window owns the grid through its parent. Waiting for exposure and processing events lets
  // the view lay out before tests read its geometry.
  explicit Shown(int rows = 2, int cols = 7) : grid(new FlexGrid(&window, rows, cols)) {
    window.resize(600, 400);
    grid->setGeometry(0, 0, 600, 400);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents();
  }
};

TEST(FlexGrid, FormatStringSetsAlignmentAndHeaderTextsBlanksIncluded) {
  FlexGrid g;
  g.setFormatString(kBinFormat);
  const QString headers[] = {"    ", "   File   ", "   Size   ", "   Path   "};
  const bool right[] = {false, false, true, false};
  // Three grid rows: the header at row 0 plus two data rows.
  g.setRows(3);
  g.setTextMatrix(1, 2, QStringLiteral("1.50 KB"));
  for (int c = 0; c < 4; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(g.textMatrix(0, c), headers[c]);
    EXPECT_EQ(g.model()->headerData(c, Qt::Horizontal).toString(), headers[c]);
    // Both the cell and the header follow the alignment sign of their segment.
    const auto cell = g.model()->data(g.model()->index(0, c), Qt::TextAlignmentRole).value<Qt::Alignment>();
    const auto head = g.model()->headerData(c, Qt::Horizontal, Qt::TextAlignmentRole).value<Qt::Alignment>();
    const Qt::Alignment want = right[c] ? Qt::AlignRight : Qt::AlignLeft;
    EXPECT_EQ(cell & Qt::AlignHorizontal_Mask, want);
    EXPECT_EQ(head & Qt::AlignHorizontal_Mask, want);
  }
  // Columns beyond the format keep no header; row 0 is the header, not a data row.
  EXPECT_EQ(g.textMatrix(0, 4), QString());
  EXPECT_EQ(g.cols(), 7);
  // Grid row 0 is the header, so the model holds rows − 1 rows and model row r − 1 is grid row r.
  // For example, grid (1,2) is model (0,2).
  EXPECT_EQ(g.model()->rowCount(), 2);
  EXPECT_EQ(g.model()->data(g.model()->index(0, 2)).toString(), QStringLiteral("1.50 KB"));

  // A segment without a sign is all header text; more segments than columns add columns.
  FlexGrid d(nullptr, 2, 2);
  // '^' is not taken as an alignment sign, so "^x" is all header text. Three segments on a
  // two-column grid raise the column count to 3.
  d.setFormatString(QStringLiteral("<  Drive  |^x|>  Freespace  "));
  EXPECT_EQ(d.cols(), 3);
  EXPECT_EQ(d.textMatrix(0, 1), QStringLiteral("^x"));
  EXPECT_EQ(d.textMatrix(0, 2), QStringLiteral("  Freespace  "));
}

TEST(FlexGrid, BinGridAfterLoadHasTheHeaderAndTheTrailingRow) {
  Shown s;
  FlexGrid& g = *s.grid;
  setUpBinGrid(g);
  QCoreApplication::processEvents();
  // Row 0 is the header and row 1 is the trailing row.
  EXPECT_EQ(g.rows(), 2);
  EXPECT_EQ(g.cols(), 7);
  EXPECT_EQ(g.textMatrix(1, 5), QStringLiteral("dont remove"));
  for (int c = 0; c < 7; ++c) {
    if (c == 5) continue;
    EXPECT_EQ(g.textMatrix(1, c), QString()) << c;
  }
  EXPECT_EQ(g.colWidth(3), 7500);
  EXPECT_EQ(g.rowHeightMin(), 300);
  QTableView* v = g.view();
  for (int c = 4; c < 7; ++c) EXPECT_TRUE(v->isColumnHidden(c)) << c;
  // The view width is twips divided by twips per pixel. At 96 dpi 3500 / 15 gives 233 pixels.
  EXPECT_EQ(v->columnWidth(1), 3500 / twips::perPixelX());
  // The check is at least, not equal, because 300 twips is only the row's minimum height.
  EXPECT_GE(v->rowHeight(0), 300 / twips::perPixelY());
  // The header keeps all 7 sections, including the three hidden ones.
  EXPECT_EQ(v->horizontalHeader()->count(), 7);
  // Only the trailing row reaches the view as a data row.
  EXPECT_EQ(v->model()->rowCount(), 1);
}

TEST(FlexGrid, AppendingToAnEmptyBinWritesRowOneAndMovesTheTrailingRow) {
  Shown s;
  FlexGrid& g = *s.grid;
  setUpBinGrid(g);
  const QPixmap pic = icon(Qt::red);
  appendBinRow(g, pic, fieldsFor(QStringLiteral("a.txt")));
  // Rows are the header, a.txt and the new trailing row.
  EXPECT_EQ(g.rows(), 3);
  EXPECT_EQ(g.textMatrix(1, 1), QStringLiteral("a.txt"));
  EXPECT_EQ(g.textMatrix(1, 3), QStringLiteral("/data/a.txt"));
  EXPECT_EQ(g.textMatrix(1, 5), QString());
  EXPECT_EQ(g.textMatrix(1, 6), QStringLiteral("False"));
  EXPECT_EQ(g.textMatrix(2, 5), QStringLiteral("dont remove"));
  // The stored picture keeps the cacheKey of the pixmap that was given.
  EXPECT_EQ(g.cellPicture(1, 0).cacheKey(), pic.cacheKey());
  EXPECT_TRUE(g.cellPicture(2, 0).isNull());
  EXPECT_EQ(g.row(), 2);
  EXPECT_EQ(g.rowSel(), 2);
  EXPECT_EQ(g.col(), 6);
  EXPECT_EQ(g.colSel(), 1);

  // The view shows it once the event loop has run: the TrailingRow selected, columns 1 to 6.
  QCoreApplication::processEvents();
  QTableView* v = g.view();
  // Model (1,6) is grid (2,6), the current cell appendBinRow left.
  EXPECT_EQ(v->currentIndex(), v->model()->index(1, 6));
  const QModelIndexList sel = v->selectionModel()->selectedIndexes();
  // Six cells in model row 1, columns 1 to 6, hidden columns included.
  EXPECT_EQ(sel.size(), 6);
  for (const QModelIndex& i : sel) {
    EXPECT_EQ(i.row(), 1);
    EXPECT_GE(i.column(), 1);
  }
  EXPECT_FALSE(v->model()->data(v->model()->index(0, 0), Qt::DecorationRole).isNull());
}

// Test: setRow and setCol reset rowSel and colSel to the same value, so a selection made earlier
// collapses.
TEST(FlexGrid, SettingRowOrColCollapsesTheSelection) {
  FlexGrid g(nullptr, 6, 7);
  g.setRow(2);
  g.setRowSel(4);
  g.setColSel(3);
  g.setCol(1);
  EXPECT_EQ(g.rowSel(), 2);
  EXPECT_EQ(g.colSel(), 1);
  g.setRowSel(5);
  g.setRow(3);
  EXPECT_EQ(g.rowSel(), 3);
}

TEST(FlexGrid, RemoveItemMovesTheRowsBelowUp) {
  FlexGrid g;
  setUpBinGrid(g);
  const QPixmap red = icon(Qt::red), blue = icon(Qt::blue);
  for (const char* n : {"a", "b", "c"})
    appendBinRow(g, *n == 'b' ? blue : red, fieldsFor(QString::fromLatin1(n)));
  // Rows are the header, a, b, c and the trailing row. The red icon used twice counts as one live
  // picture and the blue one as another.
  ASSERT_EQ(g.rows(), 5);
  EXPECT_EQ(g.model()->livePictures(), 2);
  g.removeItem(2);
  EXPECT_EQ(g.rows(), 4);
  EXPECT_EQ(g.textMatrix(1, 1), QStringLiteral("a"));
  EXPECT_EQ(g.textMatrix(2, 1), QStringLiteral("c"));
  EXPECT_EQ(g.cellPicture(2, 0).cacheKey(), red.cacheKey());
  EXPECT_EQ(g.textMatrix(3, 5), QStringLiteral("dont remove"));
  EXPECT_EQ(g.model()->livePictures(), 1);  // the blue icon went with its row
  // The current row follows the shrinking grid.
  EXPECT_EQ(g.row(), 3);
  // Removing a and then c leaves only the header and the trailing row.
  g.removeItem(1);
  g.removeItem(1);
  EXPECT_EQ(g.rows(), 2);
  EXPECT_EQ(g.row(), 1);
  EXPECT_EQ(g.textMatrix(1, 5), QStringLiteral("dont remove"));
  EXPECT_EQ(g.model()->livePictures(), 0);
  // With 2 rows, row 2 is past the end and row 0 is the header; both raise GridSubscript.
  EXPECT_EQ(errorOf([&] { g.removeItem(2); }), err::GridSubscript);
  EXPECT_EQ(errorOf([&] { g.removeItem(0); }), err::GridSubscript);
}

TEST(FlexGrid, SetRowsGrowsWithEmptyRowsAndCutsRowsOff) {
  FlexGrid g;
  g.setRows(5);
  g.setTextMatrix(4, 2, QStringLiteral("x"));
  g.setRow(4);
  g.setCol(0);
  g.setCellPicture(icon(Qt::green));
  // Cutting to 3 rows pulls the current row from 4 to the new last row, 2. It also drops the only
  // picture, which was on row 4.
  g.setRows(3);
  EXPECT_EQ(g.rows(), 3);
  EXPECT_EQ(g.row(), 2);
  EXPECT_EQ(g.model()->livePictures(), 0);
  g.setRows(5);
  EXPECT_EQ(g.textMatrix(4, 2), QString());  // a new row is empty
  // A count of 0 raises InvalidPropertyValue, not GridSubscript.
  EXPECT_EQ(errorOf([&] { g.setRows(0); }), err::InvalidPropertyValue);
}

TEST(FlexGrid, HiddenColumnsKeepTheirText) {
  Shown s;
  FlexGrid& g = *s.grid;
  setUpBinGrid(g);
  g.setTextMatrix(1, 4, QStringLiteral("12345"));
  g.setTextMatrix(1, 6, QStringLiteral("True"));
  QCoreApplication::processEvents();
  EXPECT_TRUE(g.view()->isColumnHidden(4));
  EXPECT_EQ(g.textMatrix(1, 4), QStringLiteral("12345"));
  EXPECT_EQ(g.textMatrix(1, 6), QStringLiteral("True"));
  EXPECT_EQ(g.colWidth(4), 0);
  // Shown again with a width, the text is there.
  g.setColWidth(4, 900);
  EXPECT_FALSE(g.view()->isColumnHidden(4));
  // Model (0,4) is grid (1,4).
  EXPECT_EQ(g.view()->model()->data(g.view()->model()->index(0, 4)).toString(), QStringLiteral("12345"));
}

// Test: while the grid is invisible its view is detached, but edits still apply. Showing the grid
// again reattaches the view with widths, hidden columns, current cell and scroll restored.
TEST(FlexGrid, AHiddenGridTakesEveryOperationAndShowsTheRowsAgain) {
  Shown s;
  FlexGrid& g = *s.grid;
  setUpBinGrid(g);
  EXPECT_TRUE(g.viewAttached());
  g.setVisibleProp(false);
  EXPECT_FALSE(g.visibleProp());
  EXPECT_FALSE(g.viewAttached());
  for (int i = 0; i < 50; ++i) appendBinRow(g, icon(Qt::red), fieldsFor(QStringLiteral("f%1").arg(i)));
  g.removeItem(1);
  g.setEnabled(false);
  g.setTextMatrix(10, 4, QStringLiteral("99"));
  // 50 appends grow the grid from 2 to 52 rows, and the removal brings it to 51.
  EXPECT_EQ(g.rows(), 51);
  EXPECT_EQ(g.textMatrix(10, 4), QStringLiteral("99"));

  g.setVisibleProp(true);
  QCoreApplication::processEvents();
  EXPECT_TRUE(g.viewAttached());
  QTableView* v = g.view();
  ASSERT_EQ(v->model(), g.model());
  // 51 grid rows minus the header row gives 50 model rows.
  EXPECT_EQ(v->model()->rowCount(), 50);
  // The removed row held f0, so f1 is now the first data row.
  EXPECT_EQ(v->model()->data(v->model()->index(0, 1)).toString(), QStringLiteral("f1"));
  // Column widths and hidden columns survive the model coming back.
  EXPECT_TRUE(v->isColumnHidden(5));
  EXPECT_EQ(v->columnWidth(3), 7500 / twips::perPixelX());
  // Model (49,6) is the trailing row, grid row 50, in the column appendBinRow made current.
  EXPECT_EQ(v->currentIndex(), v->model()->index(49, 6));
  // TopRow scrolled as far as the grid can: the trailing row is on screen.
  EXPECT_GT(v->verticalScrollBar()->value(), 0);
  EXPECT_GE(v->rowAt(v->viewport()->height() - 1), 40);
  // The test expects topRow to be the scroll value plus one, the offset of the header row.
  EXPECT_EQ(g.topRow(), v->verticalScrollBar()->value() + 1);
}

TEST(FlexGrid, TopRowScrollsThatRowToTheTop) {
  Shown s(200, 3);
  FlexGrid& g = *s.grid;
  g.setTopRow(50);
  QCoreApplication::processEvents();
  // Grid row 50 is model row 49.
  EXPECT_EQ(g.view()->rowAt(0), 49);
  EXPECT_EQ(g.topRow(), 50);
  // Row 0 is the fixed header row: the first data row is as high as it goes.
  g.setTopRow(0);
  QCoreApplication::processEvents();
  EXPECT_EQ(g.view()->rowAt(0), 0);
  EXPECT_EQ(g.topRow(), 1);
  // With 200 rows the last index is 199, so 200 is out of range.
  EXPECT_EQ(errorOf([&] { g.setTopRow(200); }), err::GridSubscript);
}

// Test: a default grid has 2 rows and 7 columns. Each index one outside those bounds raises 381,
// "Subscript out of range".
TEST(FlexGrid, CellsOutsideTheGridRaise381) {
  FlexGrid g;
  struct Case {
    int64_t r;
    int c;
  };
  for (const Case k : {Case{-1, 0}, Case{2, 0}, Case{0, -1}, Case{0, 7}, Case{1, 7}}) {
    SCOPED_TRACE(testing::Message() << k.r << "," << k.c);
    try {
      g.textMatrix(k.r, k.c);
      ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
      EXPECT_EQ(e.number(), 381);
      EXPECT_EQ(e.description(), QStringLiteral("Subscript out of range"));
    }
    EXPECT_EQ(errorOf([&] { g.setTextMatrix(k.r, k.c, QStringLiteral("x")); }), 381);
    EXPECT_EQ(errorOf([&] { g.cellPicture(k.r, k.c); }), 381);
  }
  EXPECT_EQ(errorOf([&] { g.setRow(2); }), 381);
  EXPECT_EQ(errorOf([&] { g.setCol(7); }), 381);
  EXPECT_EQ(errorOf([&] { g.setRowSel(-1); }), 381);
  EXPECT_EQ(errorOf([&] { g.setColSel(-1); }), 381);
  EXPECT_EQ(errorOf([&] { g.colWidth(7); }), 381);
  // The failed setters left the default current cell, row 1 and column 0, as it was.
  EXPECT_EQ(g.row(), 1);
  EXPECT_EQ(g.col(), 0);
}

TEST(FlexGrid, TextsComeBackExactlyWhateverTheirCharacters) {
  FlexGrid g(nullptr, 3, 7);
  const QString texts[] = {
      QStringLiteral("plain"),
      QString(),
      QStringLiteral("caf\u00e9 \u00ff"),                         // Latin-1
      QStringLiteral("\u65e5\u672c\u8a9e"),                       // beyond Latin-1
      QString::fromUtf16(u"a\xDC80z\xDCFF"),                      // escaped bytes of a path
      QString::fromUtf16(u"\xDCC3\xD83D\xDE00 \u00e9"),           // lone surrogate, pair, Latin-1
      QString(300, QChar(u'x')) + QString::fromUtf16(u"\xDC9F"),  // long: two-byte length
  };
  // Written in every order over each other, read back each time.
  for (int round = 0; round < 3; ++round) {
    // Each round shifts which text goes to which column, so every cell is overwritten by texts of
    // other lengths and kinds.
    for (int c = 0; c < 7; ++c) g.setTextMatrix(1, c, texts[(c + round) % 7]);
    for (int c = 0; c < 7; ++c) EXPECT_EQ(g.textMatrix(1, c), texts[(c + round) % 7]) << round << " " << c;
  }
  // After the last round, column c holds texts[(c + 2) % 7], so (4 + 7 − 2) % 7 = 2 is the column
  // holding texts[4].
  EXPECT_EQ(pathText(nativePath(g.textMatrix(1, (4 + 7 - 2) % 7))), texts[4]);
  // Shown, an escaped byte reads as the replacement character; reading the cell keeps it.
  g.setTextMatrix(1, 0, texts[4]);
  // DisplayRole gives the displayText form, while EditRole gives the stored text unchanged.
  EXPECT_EQ(g.model()->data(g.model()->index(0, 0)).toString(), displayText(texts[4]));
  EXPECT_EQ(g.model()->data(g.model()->index(0, 0), Qt::EditRole).toString(), texts[4]);
}

// Random edits, removals and resizes against a plain table, enough of them that the
// row store compacts its slabs several times.
TEST(FlexGrid, ManyRandomEditsKeepEveryCell) {
  // A fixed seed makes the 12000 operations the same on every run.
  QRandomGenerator rng(7);
  GridModel m(2, 5);
  // ref and pics mirror each cell's expected text and picture cacheKey, indexed by grid row.
  std::vector<std::vector<QString>> ref(2, std::vector<QString>(5));
  std::vector<std::vector<qint64>> pics(2, std::vector<qint64>(5, 0));
  const QPixmap pal[] = {icon(Qt::red), icon(Qt::blue), icon(Qt::yellow)};
  // Texts are up to 699 code units long. One in three uses lone low-surrogate code units and the
  // rest use 0x20 to 0xFF, while one in five is a null QString.
  auto randomText = [&] {
    const int len = int(rng.bounded(700));
    QString s(len, Qt::Uninitialized);
    const bool wide = rng.bounded(3) == 0;
    for (int i = 0; i < len; ++i)
      s[i] = QChar(char16_t(wide ? 0xDC80 + rng.bounded(0x300) : 0x20 + rng.bounded(0xE0)));
    return rng.bounded(5) == 0 ? QString() : s;
  };
  for (int op = 0; op < 12000; ++op) {
    const int64_t rows = m.gridRows();
    // kind picks one of 20: 0 appends up to 400 rows, 1 removes, 2 sets or clears a picture, and 3
    // rarely shrinks. When a guard fails, the operation falls through to a text edit.
    const int kind = int(rng.bounded(20));
    if (kind == 0 && rows < 400) {
      m.appendRow();
      ref.emplace_back(5);
      pics.emplace_back(5, 0);
    } else if (kind == 1 && rows > 2) {
      // r runs from 1 to rows − 1, so the header row is never removed.
      const int64_t r = 1 + rng.bounded(int(rows - 1));
      m.removeGridRow(r);
      ref.erase(ref.begin() + r);
      pics.erase(pics.begin() + r);
    } else if (kind == 2) {
      const int64_t r = rng.bounded(int(rows)), c = rng.bounded(5);
      const int k = int(rng.bounded(4));
      // When k is 3 the cell's picture is cleared with a null pixmap, and the test expects key 0.
      m.setPicture(r, int(c), k < 3 ? pal[k] : QPixmap());
      pics[size_t(r)][size_t(c)] = k < 3 ? pal[k].cacheKey() : 0;
    } else if (kind == 3 && rows > 3 && rng.bounded(10) == 0) {
      // n runs from 2 to rows − 1, so the grid always shrinks by at least one row.
      const int64_t n = 2 + rng.bounded(int(rows - 2));
      m.setGridRows(n);
      ref.resize(size_t(n));
      pics.resize(size_t(n));
    } else {
      const int64_t r = rng.bounded(int(rows)), c = rng.bounded(5);
      ref[size_t(r)][size_t(c)] = randomText();
      m.setText(r, int(c), ref[size_t(r)][size_t(c)]);
    }
  }
  ASSERT_EQ(m.gridRows(), int64_t(ref.size()));
  for (size_t r = 0; r < ref.size(); ++r)
    for (int c = 0; c < 5; ++c) {
      ASSERT_EQ(m.text(int64_t(r), c), ref[r][size_t(c)]) << r << "," << c;
      ASSERT_EQ(m.picture(int64_t(r), c).cacheKey(), pics[r][size_t(c)]) << r << "," << c;
    }
  // Cutting columns keeps the ones left.
  m.setGridCols(2);
  for (size_t r = 0; r < ref.size(); ++r) ASSERT_EQ(m.text(int64_t(r), 1), ref[r][1]);
  m.setGridCols(5);
  for (size_t r = 0; r < ref.size(); ++r) ASSERT_EQ(m.text(int64_t(r), 4), QString());
}

// Test: three distinct pixmaps with equal content count as one live picture. After row 3 is
// cleared and row 2 is set to blue, red on row 1 and blue give two.
TEST(FlexGrid, APictureDrawnAfreshIsSharedByContent) {
  FlexGrid g(nullptr, 4, 2);
  for (int r = 1; r < 4; ++r) {
    g.setRow(r);
    g.setCellPicture(icon(Qt::red));  // a new pixmap each time, same picture
  }
  EXPECT_EQ(g.model()->livePictures(), 1);
  EXPECT_EQ(g.cellPicture(3, 0).toImage(), icon(Qt::red).toImage());
  g.setCellPicture(QPixmap());
  g.setRow(2);
  g.setCellPicture(icon(Qt::blue));
  EXPECT_EQ(g.model()->livePictures(), 2);
  EXPECT_TRUE(g.cellPicture(3, 0).isNull());
}

// Drops on the viewport, as the window system delivers them.
struct DropProbe {
  // got holds the last DropData and count holds the number of OLEDragDrop signals.
  std::optional<DropData> got;
  int count = 0;
  explicit DropProbe(FlexGrid& g) {
    QObject::connect(&g, &FlexGrid::OLEDragDrop, [this](const DropData& d) {
      got = d;
      ++count;
    });
  }
};

void drop(FlexGrid& g, QMimeData* mime) {
  QWidget* vp = g.view()->viewport();
  const QPointF at(20, 20);
  // A drag-enter is sent before the drop, as the window system delivers them.
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(vp, &enter);
  QDropEvent ev(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(vp, &ev);
}

TEST(FlexGrid, ADropOfFilesGivesTheirPathsBytesIntact) {
  Shown s;
  FlexGrid& g = *s.grid;
  g.setOLEDropMode(1);
  EXPECT_TRUE(g.view()->viewport()->acceptDrops());
  DropProbe probe(g);
  QMimeData mime;
  // The URLs are a local file with a space, a percent-encoded path holding a byte that is not
  // UTF-8, a non-file https URL, and a local name containing '#' and '%'.
  mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/one file.txt")),
                QUrl::fromEncoded("file:///tmp/caf%C3%A9/bad%FFname"),
                QUrl(QStringLiteral("https://x.example/a")),
                QUrl::fromLocalFile(QStringLiteral("/tmp/dir#%"))});
  drop(g, &mime);
  ASSERT_EQ(probe.count, 1);
  ASSERT_TRUE(probe.got->hasFiles());
  const QStringList files = probe.got->files();
  // The https URL is left out of the file list.
  ASSERT_EQ(files.size(), 3);
  EXPECT_EQ(files[0], QStringLiteral("/tmp/one file.txt"));
  // The percent-decoded bytes reach the path unchanged, including the one that is not UTF-8.
  EXPECT_EQ(nativePath(files[1]), QByteArray("/tmp/caf\xC3\xA9/bad\xFFname"));
  EXPECT_EQ(files[2], QStringLiteral("/tmp/dir#%"));
}

TEST(FlexGrid, ADropWithoutFilesHasNoFileList) {
  Shown s;
  FlexGrid& g = *s.grid;
  DropProbe probe(g);
  QMimeData text;
  text.setText(QStringLiteral("just words"));
  drop(g, &text);
  EXPECT_EQ(probe.count, 0);  // OLEDropMode 0: drops are not taken
  g.setOLEDropMode(1);
  drop(g, &text);
  ASSERT_EQ(probe.count, 1);
  EXPECT_FALSE(probe.got->hasFiles());
  // Without files, files() raises FormatMismatch rather than returning an empty list. Only modes 0
  // and 1 are accepted.
  EXPECT_EQ(errorOf([&] { probe.got->files(); }), err::FormatMismatch);
  EXPECT_EQ(errorOf([&] { g.setOLEDropMode(2); }), err::InvalidPropertyValue);
}

struct MouseLog {
  struct Ev {
    char kind;
    int button, shift;
    float x, y;
  };
  std::vector<Ev> evs;
  explicit MouseLog(FlexGrid& g) {
    QObject::connect(&g, &FlexGrid::MouseDown, [this](int b, int s, float x, float y) {
      evs.push_back({'D', b, s, x, y});
    });
    QObject::connect(&g, &FlexGrid::MouseMove, [this](int b, int s, float x, float y) {
      evs.push_back({'M', b, s, x, y});
    });
    QObject::connect(&g, &FlexGrid::MouseUp, [this](int b, int s, float x, float y) {
      evs.push_back({'U', b, s, x, y});
    });
  }
};

TEST(FlexGrid, MouseEventsGiveButtonsShiftTwipsAndTheRowUnderThePointer) {
  Shown s(6, 3);
  FlexGrid& g = *s.grid;
  QTableView* v = g.view();
  QWidget* vp = v->viewport();
  MouseLog log(g);
  const int tx = twips::perPixelX(), ty = twips::perPixelY();
  // Before any move the pointer is over no row.
  EXPECT_EQ(g.mouseRow(), -1);

  const QPoint overRow3(10, v->rowViewportPosition(2) + 2);  // grid row 3 is model row 2
  QTest::mouseMove(vp, overRow3);
  EXPECT_EQ(g.mouseRow(), 3);
  ASSERT_FALSE(log.evs.empty());
  // Coordinates are reported relative to the grid, not the viewport, and multiplied by twips per
  // pixel.
  const QPoint inGrid = vp->mapTo(&g, overRow3);
  EXPECT_EQ(log.evs.back().kind, 'M');
  EXPECT_EQ(log.evs.back().button, 0);
  EXPECT_EQ(log.evs.back().x, float(inGrid.x() * tx));
  EXPECT_EQ(log.evs.back().y, float(inGrid.y() * ty));

  log.evs.clear();
  QTest::mousePress(vp, Qt::RightButton, Qt::ShiftModifier | Qt::ControlModifier, overRow3);
  QTest::mouseRelease(vp, Qt::RightButton, Qt::AltModifier, overRow3);
  ASSERT_GE(log.evs.size(), 2u);
  const auto down = std::find_if(log.evs.begin(), log.evs.end(), [](auto& e) { return e.kind == 'D'; });
  const auto up = std::find_if(log.evs.begin(), log.evs.end(), [](auto& e) { return e.kind == 'U'; });
  ASSERT_NE(down, log.evs.end());
  ASSERT_NE(up, log.evs.end());
  EXPECT_EQ(down->button, 2);
  // Shift with Control gives 3 and Alt alone gives 4. The right button reports 2.
  EXPECT_EQ(down->shift, 3);
  EXPECT_EQ(up->button, 2);
  EXPECT_EQ(up->shift, 4);

  // Moving with the left button held reports it; below the last row there is no row.
  log.evs.clear();
  QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, overRow3);
  // The move event is built by hand so that it carries the held left button in its buttons.
  QMouseEvent held(QEvent::MouseMove, QPointF(overRow3 + QPoint(3, 0)), vp->mapToGlobal(QPointF(overRow3)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(vp, &held);
  QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, overRow3);
  const auto move = std::find_if(log.evs.begin(), log.evs.end(), [](auto& e) { return e.kind == 'M'; });
  ASSERT_NE(move, log.evs.end());
  EXPECT_EQ(move->button, 1);
  // Below the last of six rows no row lies under the pointer.
  QTest::mouseMove(vp, QPoint(10, vp->height() - 2));
  EXPECT_EQ(g.mouseRow(), -1);
  // Over the header row.
  QTest::mouseMove(v->horizontalHeader()->viewport(), QPoint(10, 3));
  // Over the header the pointer is on grid row 0.
  EXPECT_EQ(g.mouseRow(), 0);
}

TEST(FlexGrid, AClickMakesTheClickedCellCurrent) {
  Shown s(6, 3);
  FlexGrid& g = *s.grid;
  QTableView* v = g.view();
  const QPoint cell(v->columnViewportPosition(1) + 3, v->rowViewportPosition(3) + 2);
  QTest::mouseClick(v->viewport(), Qt::LeftButton, Qt::NoModifier, cell);
  // Model row 3 is grid row 4, and rowSel collapses to the clicked row.
  EXPECT_EQ(g.row(), 4);
  EXPECT_EQ(g.col(), 1);
  EXPECT_EQ(g.rowSel(), 4);
  // A column the user resizes reports its new width.
  v->horizontalHeader()->resizeSection(2, 100);
  // The section is resized in pixels, and colWidth reports 100 times twips per pixel.
  EXPECT_EQ(g.colWidth(2), 100 * twips::perPixelX());
}

}  // namespace
}  // namespace zev
