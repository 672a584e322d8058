// The bin page as the engine sees it: rows in, renames, progress, counters and the
// ends of deletions and runs out.
#include <QCheckBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

#include "bin/bin_page_impl.h"
#include "bin/grid_rows.h"
#include "bin/mod_process_drag_drop.h"
#include "controls/flex_grid.h"
#include "controls/progress_bar.h"
#include "controls/twips.h"
#include "engine/safe_tree.h"
#include "platform/events.h"
#include "platform/native_path.h"
#include "platform/numbers.h"
#include "platform/runtime.h"

namespace zev {

namespace {

// The small icons of listed files, per page. The host's icon of a file that is not a folder
// depends on the suffix of its name alone, so one request per suffix serves a whole listing
// and spares each further file a look at its path. Dropped with the page.
QPixmap listedFileIcon(QObject* page, BinHost& host, const QString& path, const QString& name) {
  static QHash<const QObject*, QHash<QString, QPixmap>> memo;
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // The exact suffix: a key never coarser than the host's own (which ignores case).
  const QString key = dot <= 0 ? QString() : QLatin1Char('.') + name.mid(dot + 1);
  auto page_it = memo.find(page);
  if (page_it == memo.end()) {
    page_it = memo.insert(page, {});
    QObject::connect(page, &QObject::destroyed, [page] { memo.remove(page); });
  }
  auto it = page_it->constFind(key);
  if (it != page_it->constEnd()) return *it;
  const QPixmap icon = host.smallIcon(path);
  page_it->insert(key, icon);
  return icon;
}

bool cellTrue(const QString& text) {
  const QString t = text.trimmed();
  if (t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) return true;
  if (t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0 || t.isEmpty()) return false;
  return num::leadingNumber(t) != 0;
}

// The file page keeps its counters as label captions: read, computed, written back.
double labelNumber(const QLabel* l) {
  return num::leadingNumber(l->text());
}
void setLabelNumber(QLabel* l, double v) {
  l->setText(num::numberText(v));
}

}  // namespace

int64_t BinPage::fileCount() const {
  return fgFilesALL->rows() - 2;
}

ShredFile BinPage::file(int64_t row) const {
  return ShredFile{fgFilesALL->textMatrix(row, col::Path),
                   num::leadingNumber(fgFilesALL->textMatrix(row, col::SizeBytes)),
                   fgFilesALL->textMatrix(row, col::RootFolder),
                   fsops::FileId::parse(fgFilesALL->textMatrix(row, col::Identity)),
                   fgFilesALL->textMatrix(row, col::DataTime).toULongLong()};
}

int64_t BinPage::itemCount() const {
  return fgFiles->rows() - 2;
}

ShredItem BinPage::item(int64_t row) const {
  return ShredItem{fgFiles->textMatrix(row, col::Path), cellTrue(fgFiles->textMatrix(row, col::IsFolder)),
                   fsops::FileId::parse(fgFiles->textMatrix(row, col::Identity))};
}

double BinPage::writes() const {
  return num::leadingNumber(txtNo_file->text());
}

bool BinPage::removeAfterShredding() const {
  return chk_RemFiles->isChecked();
}

void BinPage::fileRenamed(int64_t row, const QString& oldPath, const QString& name, const QString& newPath) {
  fgFilesALL->setTextMatrix(row, col::Name, name);
  fgFilesALL->setTextMatrix(row, col::Path, newPath);
  for (int64_t j = 1; j <= fgFiles->rows() - 1; ++j) {
    if (fgFiles->textMatrix(j, col::Path) == oldPath) {
      fgFiles->setTextMatrix(j, col::Name, name);
      fgFiles->setTextMatrix(j, col::Path, newPath);
      break;
    }
  }
}

void BinPage::folderRenamed(const QString& oldFolder, const QString& name, const QString& newFolder,
                            int64_t firstRow, int64_t lastRow) {
  // Only the folder itself and what lies below it change: the same text further down a
  // path is a different folder. Items added from inside it (a subfolder, a file) move too.
  const QString folder = fsops::withoutTrailingSlash(oldFolder);
  const QString oldPrefix = folder + QLatin1Char('/');
  const QString newPrefix = newFolder + QLatin1Char('/');
  auto moved = [&](const QString& p, QString* out) {
    if (p == oldFolder || p == folder) {
      *out = newFolder;
      return true;
    }
    if (!p.startsWith(oldPrefix)) return false;
    *out = newPrefix + p.mid(oldPrefix.size());
    return true;
  };
  QString changed;
  // Files of other items move only where such an item lies inside the folder or holds
  // it (or the folder was added twice); else only the folder's own rows change, and the
  // renames of many added folders stay linear in the rows.
  int sameFolder = 0;
  bool related = false;
  for (int64_t j = 1; j <= fgFiles->rows() - 2; ++j) {
    const QString p = fgFiles->textMatrix(j, col::Path);
    const QString q = fsops::withoutTrailingSlash(p);
    const QString qPrefix = q.endsWith(QLatin1Char('/')) ? q : q + QLatin1Char('/');
    if (q == folder)
      ++sameFolder;
    else if (q.startsWith(oldPrefix) || folder.startsWith(qPrefix))
      related = true;
    if (!moved(p, &changed)) continue;
    if (p == oldFolder) fgFiles->setTextMatrix(j, col::Name, name);
    fgFiles->setTextMatrix(j, col::Path, changed);
  }
  const int64_t last = fgFilesALL->rows() - 2;
  const bool ownRowsOnly = !related && sameFolder <= 1 && firstRow >= 1 && firstRow <= lastRow;
  // A folder of many files takes a while: the windows stay live (adds are held during a run).
  YieldThrottle yield;
  for (int64_t r = ownRowsOnly ? firstRow : 1; r <= (ownRowsOnly ? std::min(lastRow, last) : last); ++r) {
    if (moved(fgFilesALL->textMatrix(r, col::RootFolder), &changed))
      fgFilesALL->setTextMatrix(r, col::RootFolder, changed);
    if (moved(fgFilesALL->textMatrix(r, col::Path), &changed))
      fgFilesALL->setTextMatrix(r, col::Path, changed);
    if (yield.due()) rt_.doEvents();
  }
}

void BinPage::fileStarted(double lines) {
  barStep([&] { pbFile->setValue(0); });
  barStep([&] { pbFile->setMax(lines); });
}

void BinPage::fileProgress(double line) {
  barStep([&] { pbFile->setValue(line); });
}

void BinPage::fileShredded(double size) {
  advanceCounters(size);
}

void BinPage::advanceCounters(double s) {
  setLabelNumber(lblBytesFiles_file, labelNumber(lblBytesFiles_file) + 1);
  setLabelNumber(lblBytes_file, labelNumber(lblBytes_file) + s);
  barStep([&] {
    pbShred_file->setValue(float(labelNumber(lblBytes_file) * num::leadingNumber(txtNo_file->text())));
  });
  barStep([&] { host_.pbShredder().setValue(pbShred_file->value()); });
  setLabelNumber(lblFreeFiles_file, labelNumber(lblFreeFiles_file) - 1);
  setLabelNumber(lblFree_file, labelNumber(lblFree_file) - s);
  const float percent = pbShred_file->value() / pbShred_file->max() * 100.0f;
  lblPercent_file->setText(num::formatHashDot00(percent) + QStringLiteral("%"));
  host_.mainWindow().setWindowTitle(QStringLiteral("Shredding: ") + lblPercent_file->text());
}

void BinPage::deletionStarted(int64_t files) {
  fgFilesALL->setVisibleProp(false);
  barStep([&] { host_.pbShredder().setMax(double(files + 1)); });
  barStep([&] { host_.pbShredder().setValue(0); });
}

void BinPage::fileRowRemoved(int64_t row) {
  fgFilesALL->removeItem(row);
  barStep([&] { host_.pbShredder().setValue(double(row)); });
}

void BinPage::fileRowsDone() {
  fgFilesALL->setVisibleProp(true);
}

void BinPage::itemRowRemoved(int64_t row) {
  fgFiles->removeItem(row);
}

void BinPage::deletionEnded() {
  // Within a run the percentage and the bar keep showing what the run did; the totals
  // follow what is left in the bin.
  const QString percent = lblPercent_file->text();
  const float done = pbShred_file->value(), max = pbShred_file->max();
  TotalBytes();
  if (runGoing()) {
    lblPercent_file->setText(percent);
    barStep([&] { pbShred_file->setMax(max); });
    barStep([&] { pbShred_file->setValue(done); });
  }
}

void BinPage::runFinished(const RunEnd& end) {
  if (end.removed) {
    collapseMainWindow();
    cmd_Show->setText(QStringLiteral(">"));
  } else {
    // What is left can still be deleted with "DELETE ALL".
    cmd_DELall->setEnabled(true);
  }
  // The bar and percentage show what was done: full only when everything was.
  if (end.everythingDone) {
    lblPercent_file->setText(QStringLiteral("100.00%"));
    barStep([&] { pbShred_file->setValue(pbShred_file->max()); });
  }
}

void BinPage::runIdle() {
  host_.pbShredder().setVisible(false);
  cmdBack_file->setEnabled(true);
  cmdShred_file->setText(QStringLiteral("Shred"));
  host_.mainWindow().setWindowTitle(QStringLiteral("ZEV Radazivi  v%1.%2.%3")
                                        .arg(Runtime::versionMajor())
                                        .arg(Runtime::versionMinor())
                                        .arg(Runtime::versionRevision()));
  fgFiles->setEnabled(true);
}

void BinPage::fileListed(const ShredFile& f, const QString& name) {
  GridRowFields row{name,
                    kbText(f.size),
                    f.path,
                    SizeBytesText(f.size),
                    f.rootFolder,
                    true,
                    f.id.valid() ? f.id.text() : QString(),
                    f.id.valid() ? QString::number(f.mtime) : QString()};
  // A valid identity marks a regular file the walk listed; the rows it could not read (folders
  // among them) still ask the host.
  appendGridRow(*fgFilesALL,
                f.id.valid() ? listedFileIcon(this, host_, f.path, name) : host_.smallIcon(f.path), row);
}

void BinPage::listingProgress(const QString& full) {
  txtAddFile->setText(QStringLiteral("Adding File...  ") + displayText(full));
  // An activity indicator: it runs up to 99, or to the bar's maximum when that is
  // lower, and starts again at its minimum.
  ProgressBar& bar = host_.pbShredder();
  const double limit = std::min<double>(99.0, bar.max());
  double v = double(bar.value()) + 1;
  if (v >= limit) v = bar.min();
  barStep([&] { bar.setValue(v); });
}

}  // namespace zev
