#pragma once
// The file page's controls on their own, set up as the main window sets them up,
// with a test runtime and helpers that append bin rows the way the add routines do.
#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <memory>

#include "engine/file_page.h"
#include "bin/grid_rows.h"
#include "engine/recursive_search.h"
#include "platform/flex_grid.h"
#include "platform/native_path.h"
#include "platform/numbers.h"
#include "platform/progress_bar.h"
#include "support/test_runtime.h"

namespace zev::test {

class FilePageFixture {
 public:
  FilePageFixture() : page(std::make_unique<QWidget>()) {
    QWidget* p = page.get();
    fgFiles = new FlexGrid(p, 2, 7);
    fgFilesALL = new FlexGrid(p, 2, 7);
    setUpBinGrid(*fgFiles, binGridFormat());
    setUpBinGrid(*fgFilesALL, fileListGridFormat());
    auto label = [&](const char* text) { return new QLabel(QString::fromLatin1(text), p); };
    ui.picPage = p;
    ui.fgFiles = fgFiles;
    ui.fgFilesALL = fgFilesALL;
    ui.lblTotal_file = label("0");
    ui.lblTotalFiles_file = label("0");
    ui.lblBytes_file = label("0");
    ui.lblBytesFiles_file = label("0");
    ui.lblFree_file = label("0");
    ui.lblFreeFiles_file = label("0");
    ui.lblPercent_file = label("0.00%");
    ui.pbFile = new ProgressBar(p);
    ui.pbShred_file = new ProgressBar(p);
    ui.txtNo_file = new QLineEdit(QStringLiteral("1"), p);
    ui.txtAddFile = new QLineEdit(p);
    ui.chk_RemFiles = new QCheckBox(QStringLiteral("Remove files after shredding."), p);
    ui.cmd_Show = new QPushButton(QStringLiteral(">"), p);
    ui.cmd_DELall = new QPushButton(QStringLiteral("DELETE ALL"), p);
    ui.cmd_DELall->setEnabled(false);
    ui.cmdBack_file = new QPushButton(QStringLiteral("<  Back"), p);
    ui.cmdShred_file = new QPushButton(QStringLiteral("Shred"), p);
    ui.TotalBytes = [this] {
      ++totalBytesCalls;
      double bytes = 0;
      for (int64_t r = 1; r <= fgFiles->rows() - 2; ++r)
        bytes += num::leadingNumber(fgFiles->textMatrix(r, 4));
      const double writes = num::leadingNumber(ui.txtNo_file->text());
      ui.lblTotal_file->setText(num::numberText(writes * bytes));
      ui.lblTotalFiles_file->setText(num::numberText(writes * double(fgFilesALL->rows() - 2)));
    };
  }

  TestRuntime rt;
  std::unique_ptr<QWidget> page;
  FlexGrid* fgFiles;
  FlexGrid* fgFilesALL;
  FilePageControls ui;
  int totalBytesCalls = 0;

  static QString lastName(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }
  static int64_t lengthOf(const QString& path) { return QFileInfo(path).size(); }

  // A BinRow for an added path.
  int64_t appendBinRow(const QString& path, double sizeBytes, bool isFolder) {
    GridRowFields f{lastName(path),
                    kbText(sizeBytes),
                    path,
                    num::numberText(sizeBytes),
                    isFolder ? QStringLiteral("True") : QStringLiteral("False"),
                    true};
    return appendGridRow(*fgFiles, rt.smallIcon(path), f);
  }
  // A FileListRow; the root folder is written only for a file found below an added folder.
  int64_t appendFileRow(const QString& path, double sizeBytes, const QString& rootFolder = {}) {
    GridRowFields f{lastName(path), kbText(sizeBytes),    path, num::numberText(sizeBytes),
                    rootFolder,     !rootFolder.isEmpty()};
    return appendGridRow(*fgFilesALL, rt.smallIcon(path), f);
  }
  // A file added by itself, with its length now.
  void addFile(const QString& path) {
    const double size = double(lengthOf(path));
    appendFileRow(path, size);
    appendBinRow(path, size, false);
  }
  // A folder added to the bin: its files listed below it, then its bin row.
  void addFolder(const QString& path) {
    rt.g.pending.gItemPath = path;
    rt.g.pending.gItemSize = 0;
    rt.g.pending.gIsFolder = true;
    ModRecursiveSearch(rt, ui).RecursiveSearch(path, true, *fgFilesALL);
    appendBinRow(path, rt.g.pending.gItemSize, true);
  }

  // What the run sets before its first write.
  void startRun(int writes) {
    ui.txtNo_file->setText(QString::number(writes));
    ui.TotalBytes();
    ui.lblBytes_file->setText(QStringLiteral("0"));
    ui.lblBytesFiles_file->setText(QStringLiteral("0"));
    ui.lblFree_file->setText(ui.lblTotal_file->text());
    ui.lblFreeFiles_file->setText(ui.lblTotalFiles_file->text());
    ui.pbShred_file->setValue(0);
    rt.pbShredder().setValue(0);
    if (ui.lblTotal_file->text() == QLatin1String("0")) ui.lblTotal_file->setText(QStringLiteral("1"));
    ui.pbShred_file->setMax(float(writes * num::leadingNumber(ui.lblTotal_file->text())));
    rt.pbShredder().setMax(ui.pbShred_file->max());
    rt.g.gCancel = false;
  }

  // Data rows of a grid.
  static int64_t dataRows(const FlexGrid* g) { return g->rows() - 2; }
};

}  // namespace zev::test
