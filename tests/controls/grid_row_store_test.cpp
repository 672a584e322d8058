// The grid's row store on its own: wide rows and the bytes it counts.
#include "controls/grid_row_store.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <algorithm>
#include <vector>

namespace zev {
namespace {

// Random edits against a plain table, on rows of more than 127 cells (a cell count of
// two bytes), newest-row edits among them (edited where they lie). A content has one
// encoding, so the bytes counted live must be those of the same cells written afresh.
TEST(RowStore, RandomEditsOnWideRowsKeepEveryCellAndTheLiveCount) {
  constexpr int kCols = 140;
  QRandomGenerator rng(11);
  RowStore s;
  s.resize(3);
  std::vector<std::vector<QString>> text(3, std::vector<QString>(kCols));
  std::vector<std::vector<uint16_t>> pic(3, std::vector<uint16_t>(kCols, 0));
  auto randomText = [&] {
    const int len = int(rng.bounded(rng.bounded(4) == 0 ? 300 : 40));
    QString t(len, Qt::Uninitialized);
    const bool wide = rng.bounded(3) == 0;
    for (int i = 0; i < len; ++i)
      t[i] = QChar(char16_t(wide ? 0xDC80 + rng.bounded(0x300) : 0x20 + rng.bounded(0xE0)));
    return rng.bounded(6) == 0 ? QString() : t;
  };
  auto randomCol = [&] { return int(rng.bounded(2) ? rng.bounded(8) : rng.bounded(kCols)); };
  std::vector<uint16_t> dropped, expectDropped;
  for (int op = 0; op < 20000; ++op) {
    const size_t rows = s.size();
    const int kind = int(rng.bounded(40));
    if (kind == 0 && rows < 60) {
      s.resize(rows + 1);
      text.emplace_back(kCols);
      pic.emplace_back(kCols, 0);
    } else if (kind == 1 && rows > 2) {
      const size_t r = rng.bounded(int(rows));
      s.erase(r);
      text.erase(text.begin() + std::ptrdiff_t(r));
      pic.erase(pic.begin() + std::ptrdiff_t(r));
    } else if (kind == 2 && rows > 3 && rng.bounded(8) == 0) {
      const size_t n = 2 + rng.bounded(int(rows - 2));
      s.resize(n);
      text.resize(n);
      pic.resize(n);
    } else if (kind == 3 && rng.bounded(8) == 0) {
      const int keep = int(rng.bounded(kCols));
      expectDropped.clear();
      for (size_t r = 0; r < rows; ++r)
        for (int c = keep; c < kCols; ++c) {
          if (pic[r][size_t(c)]) expectDropped.push_back(pic[r][size_t(c)]);
          text[r][size_t(c)].clear();
          pic[r][size_t(c)] = 0;
        }
      dropped.clear();
      s.truncateCols(keep, &dropped);
      std::sort(dropped.begin(), dropped.end());
      std::sort(expectDropped.begin(), expectDropped.end());
      ASSERT_EQ(dropped, expectDropped) << op;
    } else {
      // Half the edits go to the newest row, as appending does.
      const size_t r = rng.bounded(2) ? rows - 1 : rng.bounded(int(rows));
      const int c = randomCol();
      if (kind < 8) {
        const uint16_t p = uint16_t(rng.bounded(3) ? 0 : 1 + rng.bounded(0xFFFF));
        ASSERT_EQ(s.setPicture(r, c, p), pic[r][size_t(c)]) << op;
        pic[r][size_t(c)] = p;
      } else {
        text[r][size_t(c)] = randomText();
        s.setText(r, c, text[r][size_t(c)]);
      }
    }
  }
  ASSERT_EQ(s.size(), text.size());
  RowStore fresh;
  fresh.resize(text.size());
  for (size_t r = 0; r < text.size(); ++r) {
    std::vector<uint16_t> held, expectHeld;
    s.pictures(r, &held);
    for (int c = 0; c < kCols; ++c) {
      ASSERT_EQ(s.text(r, c), text[r][size_t(c)]) << r << "," << c;
      ASSERT_EQ(s.picture(r, c), pic[r][size_t(c)]) << r << "," << c;
      if (pic[r][size_t(c)]) expectHeld.push_back(pic[r][size_t(c)]);
      fresh.setText(r, c, text[r][size_t(c)]);
      fresh.setPicture(r, c, pic[r][size_t(c)]);
    }
    EXPECT_EQ(held, expectHeld) << r;
  }
  EXPECT_EQ(s.liveBytes(), fresh.liveBytes());
  EXPECT_LE(s.liveBytes(), s.heldBytes());
}

// Every row rewritten again and again (as a folder rename does to a large bin) makes
// waste in every slab; what is given back must keep each row's cells, and the bytes
// held must stay within a bound of those in use. Emptying the store gives back all but
// one spare slab.
TEST(RowStore, RewritingEveryRowKeepsCellsAndGivesWasteBack) {
  constexpr size_t kRows = 30000;
  RowStore s;
  s.resize(kRows);
  std::vector<QString> path(kRows);
  const QString name = QStringLiteral("file_000000.dat");
  for (size_t r = 0; r < kRows; ++r) {
    path[r] = QStringLiteral("/mnt/tree/folder_%1/").arg(r % 1000) + QString(100, QLatin1Char('p'));
    s.setText(r, 1, name);
    s.setText(r, 3, path[r]);
  }
  for (int round = 0; round < 6; ++round) {
    for (size_t r = 0; r < s.size(); ++r) {
      path[r] = QStringLiteral("/mnt/%1/").arg(round) + path[r].mid(path[r].indexOf(QLatin1Char('/'), 5) + 1);
      s.setText(r, 3, path[r]);
      ASSERT_LE(s.heldBytes(), 2 * s.liveBytes() + (size_t(12) << 20)) << round << "," << r;
    }
    // Rows going from the middle and the end, as deletions do.
    for (size_t k = 0; k < 500; ++k) {
      const size_t r = (k * 7919) % s.size();
      s.erase(r);
      path.erase(path.begin() + std::ptrdiff_t(r));
    }
  }
  for (size_t r = 0; r < s.size(); ++r) {
    ASSERT_EQ(s.text(r, 3), path[r]) << r;
    ASSERT_EQ(s.text(r, 1), name) << r;
  }
  s.resize(0);
  EXPECT_EQ(s.liveBytes(), 0u);
  EXPECT_LE(s.heldBytes(), size_t(8) << 20);
}

}  // namespace
}  // namespace zev
