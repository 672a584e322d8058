#pragma once
// A Radazivi Bin page on its own: a test runtime, the page inside its plain main
// window, the grids set up as the main window's load sets them up, and real files in
// a temporary folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "bin/bin_page.h"
#include "bin/grid_rows.h"
#include "controls/flex_grid.h"
#include "controls/grid_model.h"
#include "controls/progress_bar.h"
#include "engine/mod_shred.h"
#include "engine/recursive_search.h"
#include "support/test_runtime.h"

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace zev::test {

// The bin grids' column set-up of the main window's load.
inline void setUpBinGrids(BinPage& page) {
  page.InitGrids();
  page.fgFiles->setOLEDropMode(1);
  page.pbShred_file->setValue(page.pbShred_file->max());
}

class BinPageTest : public ::testing::Test {
 protected:
  BinPageTest() {
    page = new BinPage(rt, rt, &rt.window);
    setUpBinGrids(*page);
    page->modShred().lineYield().setInterval(0);
    page->modRecursiveSearch().fileYield().setInterval(0);
    root = tmp.path();
  }

  TestRuntime rt;
  BinPage* page;
  QTemporaryDir tmp;
  QString root;

  QString at(const QString& rel) const { return root + QLatin1Char('/') + rel; }
  QString makeFile(const QString& rel, qint64 size, char fill = 'x') {
    const QString p = at(rel);
    QDir().mkpath(QFileInfo(p).path());
    QFile f(p);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(size, fill));
    return p;
  }
  QString makeDir(const QString& rel) {
    QDir().mkpath(at(rel));
    return at(rel);
  }

  // A real drop on the bin grid: drag enter, then drop, on the grid's viewport.
  void dropMime(QMimeData* mime) {
    QWidget* vp = page->fgFiles->view()->viewport();
    const QPoint pos(10, 10);
    QDragEnterEvent enter(pos, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &enter);
    QDropEvent drop(QPointF(pos), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &drop);
    delete mime;
  }
  void drop(const QStringList& paths) {
    auto* mime = new QMimeData;
    QList<QUrl> urls;
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    mime->setUrls(urls);
    dropMime(mime);
  }

  static QStringList column(const FlexGrid* g, int c) {
    QStringList out;
    for (int64_t r = 1; r <= g->rows() - 2; ++r) out << g->textMatrix(r, c);
    return out;
  }
  QStringList binPaths() const { return column(page->fgFiles, 3); }
  QStringList flatPaths() const { return column(page->fgFilesALL, 3); }

  // Both grids end with the trailing row.
  void expectTrailingRows() const {
    for (const FlexGrid* g : {page->fgFiles, page->fgFilesALL}) {
      EXPECT_EQ(g->textMatrix(g->rows() - 1, 5), QStringLiteral("dont remove"));
      for (int64_t r = 1; r <= g->rows() - 2; ++r) EXPECT_TRUE(g->textMatrix(r, 5).isEmpty()) << r;
    }
  }

  std::vector<QString> boxTexts() const {
    std::vector<QString> out;
    for (const ShownBox& b : rt.scripted.shown()) out.push_back(b.text);
    return out;
  }

  QString totalBytes() const { return page->lblTotal_file->text(); }
  QString totalFiles() const { return page->lblTotalFiles_file->text(); }
};

}  // namespace zev::test
