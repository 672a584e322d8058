// Grid speed and size: a million rows appended the way the bin appends them, with the
// grid hidden, then appends to a shown grid. Prints times and the resident-size growth.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QPixmap>
#include <cstdio>
#include <vector>

#include "bin/grid_rows.h"
#include "controls/flex_grid.h"
#include "controls/grid_model.h"

using zev::FlexGrid;

namespace {

long rssKb() {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
  return 0;
}

void setUpBinGrid(FlexGrid& g) {
  g.setFormatString(QStringLiteral("<    |<   File   |>   Size   |<   Path   "));
  g.setRowHeightMin(300);
  const int widths[] = {300, 3500, 1200, 7500, 0, 0, 0};
  for (int c = 0; c < 7; ++c) g.setColWidth(c, widths[c]);
  g.setTextMatrix(1, 5, QStringLiteral("dont remove"));
}

struct RowTexts {
  QString name, sizeText, path, sizeBytes;
};

RowTexts rowTexts(int64_t i) {
  RowTexts t;
  t.name = QStringLiteral("document_%1.txt").arg(i, 7, 10, QLatin1Char('0'));
  t.sizeText = QStringLiteral("%1.%2 KB").arg(i % 9999).arg(i % 100, 2, 10, QLatin1Char('0'));
  t.path = QStringLiteral("/home/someone/Documents/projects/archive/2023/reports/quarterly/") + t.name;
  t.sizeBytes = QString::number(i * 1024 + 17);
  return t;
}

// The texts are made ahead (a few thousand, used in turn) so that the timings show
// the grid's own work; the time to make texts for every row is printed apart.
const std::vector<RowTexts>& textPool() {
  static const std::vector<RowTexts> pool = [] {
    std::vector<RowTexts> v;
    for (int64_t i = 0; i < 4096; ++i) v.push_back(rowTexts(i * 7919));
    return v;
  }();
  return pool;
}

// The bin's append steps for one row, as every writer of the bin grids appends.
void appendRow(FlexGrid& g, const QPixmap& icon, int64_t i) {
  const RowTexts& t = textPool()[size_t(i) % textPool().size()];
  // Rows carry the identity (device, inode, birth time) and the data time the listing records.
  zev::appendGridRow(g, icon,
                     zev::GridRowFields{t.name, t.sizeText, t.path, t.sizeBytes, QStringLiteral("False"),
                                        true, QStringLiteral("2049:%1:1765555555123456789").arg(1000000 + i),
                                        QStringLiteral("1765555555987654321")});
}

QPixmap makeIcon(Qt::GlobalColor c) {
  QPixmap pm(16, 16);
  pm.fill(c);
  return pm;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM",
          qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  // Arguments: number of rows (1000000), then "hidden" or "visible" to run one part only.
  const int64_t n = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1000000;
  const QByteArray only = argc > 2 ? QByteArray(argv[2]) : QByteArray();
  const QPixmap icons[] = {makeIcon(Qt::red), makeIcon(Qt::blue), makeIcon(Qt::green)};

  {
    QElapsedTimer t;
    t.start();
    qsizetype sum = 0;
    for (int64_t i = 0; i < n; ++i) sum += rowTexts(i).path.size();
    textPool();
    std::printf("baseline (not in the times below): making the texts of %lld rows: %lld ms (%lld chars)\n",
                (long long)n, (long long)t.elapsed(), (long long)sum);
  }
  if (only.isEmpty() || only == "hidden") {
    QWidget window;
    window.resize(800, 600);
    auto* grid = new FlexGrid(&window, 2, 7);
    grid->resize(800, 600);
    setUpBinGrid(*grid);
    window.show();
    QApplication::processEvents();
    grid->setVisibleProp(false);
    const long rss0 = rssKb();
    QElapsedTimer t;
    t.start();
    for (int64_t i = 0; i < n; ++i) appendRow(*grid, icons[i % 3], i);
    const qint64 appendMs = t.elapsed();
    const long rss1 = rssKb();
    t.restart();
    grid->setVisibleProp(true);
    QApplication::processEvents();
    const qint64 showMs = t.elapsed();
    const long rss2 = rssKb();
    std::printf("hidden: %lld appends in %lld ms (%.0f ns/append)\n", (long long)n, (long long)appendMs,
                appendMs * 1e6 / double(n));
    std::printf("hidden: RSS +%ld KB = %.1f bytes/row; row blobs %.1f bytes/row; pictures held %d\n",
                rss1 - rss0, (rss1 - rss0) * 1024.0 / double(n),
                double(grid->model()->rowBytes()) / double(n), grid->model()->livePictures());
    std::printf("show after bulk: %lld ms, RSS +%ld KB (view's own per-row state)\n", (long long)showMs,
                rss2 - rss1);
    if (!only.isEmpty()) return 0;
    t.restart();
    for (int i = 0; i < 1000; ++i) grid->removeItem(grid->rows() - 2);
    QApplication::processEvents();
    std::printf("shown: 1000 RemoveItem of the last data row: %lld ms\n", (long long)t.elapsed());
  }

  if (only.isEmpty() || only == "visible") {
    const int64_t m = std::min<int64_t>(n, 100000);
    QWidget window;
    window.resize(800, 600);
    auto* grid = new FlexGrid(&window, 2, 7);
    grid->resize(800, 600);
    setUpBinGrid(*grid);
    window.show();
    QApplication::processEvents();
    QElapsedTimer t;
    t.start();
    for (int64_t i = 0; i < m; ++i) appendRow(*grid, icons[i % 3], i);
    QApplication::processEvents();
    std::printf("visible: %lld appends in one go: %lld ms\n", (long long)m, (long long)t.elapsed());
    t.restart();
    for (int64_t i = 0; i < m; ++i) {
      appendRow(*grid, icons[i % 3], i);
      if (i % 100 == 99) QApplication::processEvents();
    }
    QApplication::processEvents();
    std::printf("visible: %lld more appends, event loop run every 100: %lld ms\n", (long long)m,
                (long long)t.elapsed());
  }
  return 0;
}
