/*
 * A table control that keeps its own current cell, selection and top row in grid numbering and
 * mirrors a GridModel whose row 0 is the fixed header row, so grid row r is view row r - 1.
 * Setters change that state at once and set dirty flags; scheduleSync then queues a single
 * syncView that pushes the state into the view. The syncing_ flag marks changes the grid makes
 * itself, so the view's signals do not write them back. The model is attached to the view only
 * while the grid is shown. Mouse events are re-emitted in twips, and file drops are answered as
 * copies and emitted as DropData.
 */
#include "controls/flex_grid.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>

#include "controls/grid_model.h"
#include "controls/image_control.h"
#include "controls/twips.h"
#include "platform/native_path.h"
#include "platform/rt_error.h"

namespace zev {

// ---- DropData ----

const QStringList& DropData::files() const {
  // Asking a drop that carried no local file for its list raises FormatMismatch instead of
  // returning an empty list.
  if (!hasFiles_) throw RuntimeError(err::FormatMismatch, gridErrorSource());
  return files_;
}

// ---- FlexGrid ----

namespace {

// Rows are all one height and never hidden, so the rows on screen follow from the
// scroll position alone. A cell change outside them needs no repaint, and finding
// its position the general way would walk every row after each appended one.
class GridView : public QTableView {
 public:
  using QTableView::QTableView;

 protected:
  void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                   const QList<int>& roles) override {
    // Only a single-cell change can be skipped; a range or an invalid index always reaches the
    // base class.
    if (topLeft.isValid() && bottomRight.isValid() && topLeft == bottomRight) {
      const int first = verticalScrollBar()->value();
      const int per = std::max(1, verticalHeader()->defaultSectionSize());
      // ScrollPerItem makes the scroll value the top view row. For example, a value of 40, a 300
      // px viewport and 20 px rows give rows 40 to 57; the extra 2 covers rows shown only in part.
      const int last = first + viewport()->height() / per + 2;
      if (topLeft.row() < first || topLeft.row() > last) return;
    }
    QTableView::dataChanged(topLeft, bottomRight, roles);
  }
};

// A local file URL's path as the bytes it names. QUrl::toLocalFile() decodes the
// percent-escapes as UTF-8 and turns bytes that are not UTF-8 into U+FFFD, so the
// escapes are undone here byte for byte.
QString localPathOf(const QUrl& url) {
  // The fully encoded path is plain ASCII, so toLatin1 loses nothing. For example, "%E9" stays the
  // single byte 0xE9 instead of becoming U+FFFD.
  QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
  const QString host = url.host();
  if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
    bytes = "//" + QFile::encodeName(host) + bytes;
  return pathText(bytes);
}

}  // namespace

DropData DropData::fromMime(const QMimeData* mime) {
  QStringList files;
  // Only local file URLs are kept. If there are none, the default-built DropData is returned
  // instead of one holding an empty list.
  if (mime && mime->hasUrls())
    for (const QUrl& url : mime->urls())
      if (url.isLocalFile()) files.append(localPathOf(url));
  return files.isEmpty() ? DropData() : DropData(files);
}

bool acceptDropAsCopy(QDropEvent* event) {
  const Qt::DropActions offered = event->possibleActions();
  // Copy is preferred and Link is the fallback. A Move is never answered, so the result is ignored
  // when only Move is offered.
  const Qt::DropAction answer = offered.testFlag(Qt::CopyAction)   ? Qt::CopyAction
                                : offered.testFlag(Qt::LinkAction) ? Qt::LinkAction
                                                                   : Qt::IgnoreAction;
  if (answer == Qt::IgnoreAction) {
    event->ignore();
    return false;
  }
  // The answer to a drag's first entry and every move is what the source acts on:
  // accepting the proposed action there and setting Copy only at the drop is too late.
  event->setDropAction(answer);
  event->accept();
  return true;
}

FlexGrid::FlexGrid(QWidget* parent, int rows, int cols)
    : QWidget(parent), model_(std::make_unique<GridModel>(std::max(rows, 1), std::max(cols, 1))) {
  view_ = new GridView(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);

  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view_->setSelectionMode(QAbstractItemView::SingleSelection);
  view_->setSelectionBehavior(QAbstractItemView::SelectItems);
  // Per-item scrolling makes the vertical scroll value a row index, which GridView and the scroll
  // handler below both rely on.
  view_->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  view_->setWordWrap(false);
  view_->setCornerButtonEnabled(false);
  view_->setMouseTracking(true);
  QHeaderView* vh = view_->verticalHeader();
  vh->setVisible(false);
  // Fixed, equal row heights are what let GridView work out the visible rows from the scroll value
  // alone.
  vh->setSectionResizeMode(QHeaderView::Fixed);
  vh->setMinimumSectionSize(1);
  QHeaderView* hh = view_->horizontalHeader();
  hh->setSectionsClickable(false);
  hh->setHighlightSections(false);
  hh->setMouseTracking(true);
  hh->setMinimumSectionSize(1);
  // Both viewports pass their mouse and drag events through eventFilter.
  view_->viewport()->installEventFilter(this);
  hh->viewport()->installEventFilter(this);
  applyRowHeight();

  // -1 means the header's default width.
  colWidthTwips_.assign(size_t(model_->gridCols()), -1);
  // The cursor starts on the first data row, or on the header row when the grid has no data rows.
  row_ = rowSel_ = topRow_ = model_->gridRows() > 1 ? 1 : 0;

  // A column the user drags wider or narrower keeps its new width.
  connect(hh, &QHeaderView::sectionResized, this, [this](int c, int, int px) {
    // Only resizes made by the user while attached are recorded. A 0 px width is a hidden column
    // and is not stored as a width.
    if (attached_ && !syncing_ && px > 0 && c < this->cols())
      colWidthTwips_[size_t(c)] = px * twips::perPixelX();
  });
  connect(view_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
    // Scroll value v is view row v, which is grid row v + 1, capped at the last row.
    if (attached_ && !syncing_) topRow_ = std::min<int64_t>(int64_t(v) + 1, this->rows() - 1);
  });
}

FlexGrid::~FlexGrid() {
  view_->viewport()->removeEventFilter(this);
  view_->horizontalHeader()->viewport()->removeEventFilter(this);
  // The view is deleted here, before model_ is destroyed as a member, so it has to drop the model
  // and its selection model first.
  detachModel();
  delete view_;
  view_ = nullptr;
}

void FlexGrid::checkRow(int64_t r) const {
  if (r < 0 || r >= rows()) throw RuntimeError(err::GridSubscript, gridErrorSource());
}

void FlexGrid::checkCol(int c) const {
  if (c < 0 || c >= cols()) throw RuntimeError(err::GridSubscript, gridErrorSource());
}

void FlexGrid::setFormatString(const QString& format) {
  const QStringList segments = format.split(QLatin1Char('|'));
  if (segments.size() > cols()) setCols(int(segments.size()));
  for (int c = 0; c < segments.size(); ++c) {
    QString text = segments[c];
    bool right = false;
    if (text.startsWith(QLatin1Char('<'))) {
      text.remove(0, 1);
    } else if (text.startsWith(QLatin1Char('>'))) {
      right = true;
      text.remove(0, 1);
    }
    model_->setRightAligned(c, right);
    model_->setText(0, c, text);
  }
}

int64_t FlexGrid::rows() const {
  return model_->gridRows();
}

void FlexGrid::setRows(int64_t n) {
  // The upper limit is INT_MAX because model indexes use int rows.
  if (n < 1 || n > INT_MAX) throw RuntimeError(err::InvalidPropertyValue, gridErrorSource());
  if (n == rows()) return;
  syncing_ = true;
  // Growing by exactly one row goes through appendRow; any other size is set in one step.
  if (n == rows() + 1)
    model_->appendRow();
  else
    model_->setGridRows(n);
  syncing_ = false;
  clampState();
}

int FlexGrid::cols() const {
  return model_->gridCols();
}

void FlexGrid::setCols(int n) {
  if (n < 1) throw RuntimeError(err::InvalidPropertyValue, gridErrorSource());
  if (n == cols()) return;
  syncing_ = true;
  model_->setGridCols(n);
  syncing_ = false;
  colWidthTwips_.resize(size_t(n), -1);
  if (attached_)
    for (int c = 0; c < n; ++c) applyColumn(c);
  clampState();
}

void FlexGrid::clampState() {
  const int64_t last = rows() - 1;
  // With only the header row, last and firstData are both 0, so every row field clamps to 0.
  const int64_t firstData = last >= 1 ? 1 : 0;
  row_ = std::min(row_, last);
  rowSel_ = std::min(rowSel_, last);
  topRow_ = std::clamp(topRow_, firstData, last);
  col_ = std::min(col_, cols() - 1);
  colSel_ = std::min(colSel_, cols() - 1);
  selDirty_ = true;
  scheduleSync();
}

void FlexGrid::setRow(int64_t r) {
  checkRow(r);
  // Selection collapses to the single cell at (r, col_).
  row_ = rowSel_ = r;
  colSel_ = col_;
  selDirty_ = true;
  scheduleSync();
}

void FlexGrid::setCol(int c) {
  checkCol(c);
  col_ = colSel_ = c;
  rowSel_ = row_;
  selDirty_ = true;
  scheduleSync();
}

void FlexGrid::setRowSel(int64_t r) {
  checkRow(r);
  rowSel_ = r;
  selDirty_ = true;
  scheduleSync();
}

void FlexGrid::setColSel(int c) {
  checkCol(c);
  colSel_ = c;
  selDirty_ = true;
  scheduleSync();
}

void FlexGrid::setTopRow(int64_t r) {
  checkRow(r);
  // The fixed header row never scrolls; the first row below it is as high as it goes.
  topRow_ = std::max<int64_t>(r, rows() > 1 ? 1 : 0);
  topDirty_ = true;
  scheduleSync();
}

void FlexGrid::setRowHeightMin(int twips) {
  if (twips < 0) throw RuntimeError(err::InvalidPropertyValue, gridErrorSource());
  rowHeightMinTwips_ = twips;
  applyRowHeight();
}

void FlexGrid::applyRowHeight() {
  // The row height is the larger of the font height plus 2 px and the minimum height converted
  // from twips.
  const int natural = view_->fontMetrics().height() + 2;
  const int least = twips::toPxYInt(rowHeightMinTwips_);
  view_->verticalHeader()->setDefaultSectionSize(std::max(natural, least));
}

void FlexGrid::setColWidth(int col, int twips) {
  checkCol(col);
  // -1 means default width, 0 hides the column, and a positive value is a width in twips.
  if (twips < -1) throw RuntimeError(err::InvalidPropertyValue, gridErrorSource());
  colWidthTwips_[size_t(col)] = twips;
  if (attached_) applyColumn(col);
}

int FlexGrid::colWidth(int col) const {
  checkCol(col);
  const int tw = colWidthTwips_[size_t(col)];
  // An unset width is reported as the header's default width converted to twips.
  return tw >= 0 ? tw : view_->horizontalHeader()->defaultSectionSize() * twips::perPixelX();
}

void FlexGrid::applyColumn(int c) {
  const int tw = colWidthTwips_[size_t(c)];
  // The previous flag is restored rather than cleared, so a caller that is already syncing stays
  // so.
  const bool wasSyncing = syncing_;
  syncing_ = true;
  if (tw == 0) {
    view_->setColumnHidden(c, true);
  } else {
    view_->setColumnHidden(c, false);
    view_->setColumnWidth(c, tw < 0 ? view_->horizontalHeader()->defaultSectionSize() : twips::toPxXInt(tw));
  }
  syncing_ = wasSyncing;
}

QString FlexGrid::textMatrix(int64_t r, int c) const {
  checkRow(r);
  checkCol(c);
  return model_->text(r, c);
}

void FlexGrid::setTextMatrix(int64_t r, int c, const QString& text) {
  checkRow(r);
  checkCol(c);
  model_->setText(r, c, text);
}

void FlexGrid::setCellPicture(const QPixmap& picture) {
  // The picture goes to the current cell set by setRow and setCol, without a bounds check.
  model_->setPicture(row_, col_, picture);
}

QPixmap FlexGrid::cellPicture(int64_t r, int c) const {
  checkRow(r);
  checkCol(c);
  return model_->picture(r, c);
}

void FlexGrid::removeItem(int64_t r) {
  // Row 0, the header, can never be removed.
  if (r < 1 || r >= rows()) throw RuntimeError(err::GridSubscript, gridErrorSource());
  syncing_ = true;
  model_->removeGridRow(r);
  syncing_ = false;
  clampState();
}

void FlexGrid::setOLEDropMode(int mode) {
  if (mode != 0 && mode != 1) throw RuntimeError(err::InvalidPropertyValue, gridErrorSource());
  oleDropMode_ = mode;
  // Drops are accepted on the view and both of its viewports only in mode 1.
  view_->setAcceptDrops(mode == 1);
  view_->viewport()->setAcceptDrops(mode == 1);
  view_->horizontalHeader()->viewport()->setAcceptDrops(mode == 1);
}

void FlexGrid::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  attachModel();
}

void FlexGrid::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  // A minimised window keeps its views; a hidden grid or window lets go of the model.
  if (!e->spontaneous()) detachModel();
}

void FlexGrid::attachModel() {
  if (attached_) return;
  QItemSelectionModel* old = view_->selectionModel();
  syncing_ = true;
  view_->setModel(model_.get());
  syncing_ = false;
  // setModel creates a new selection model, so the old one is deleted once control returns to the
  // event loop.
  if (old) old->deleteLater();
  attached_ = true;
  // A new model resets the header's sections: widths and hidden columns again.
  for (int c = 0; c < cols(); ++c) applyColumn(c);
  connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) {
            // The user moved the current cell (click, keys): the grid follows.
            if (syncing_ || !current.isValid()) return;
            // View row n is grid row n + 1.
            row_ = rowSel_ = int64_t(current.row()) + 1;
            col_ = colSel_ = current.column();
          });
  // After attaching, the whole state is pushed again, because the view has none of it.
  selDirty_ = topDirty_ = true;
  scheduleSync();
}

void FlexGrid::detachModel() {
  if (!attached_) return;
  attached_ = false;
  QItemSelectionModel* old = view_->selectionModel();
  syncing_ = true;
  view_->setModel(nullptr);
  syncing_ = false;
  // The view made that selection model and would keep it until it goes itself.
  if (old) old->deleteLater();
}

void FlexGrid::scheduleSync() {
  // Several setter calls before the event loop runs lead to one syncView. While detached nothing
  // is queued; attachModel schedules the sync later.
  if (syncPending_ || !attached_) return;
  syncPending_ = true;
  QMetaObject::invokeMethod(
      this, [this] { syncView(); }, Qt::QueuedConnection);
}

void FlexGrid::syncView() {
  syncPending_ = false;
  // A hidden grid skips the sync but keeps its dirty flags.
  if (!attached_ || !isVisible() || (!selDirty_ && !topDirty_)) return;
  syncing_ = true;
  // The layout is forced first, so scrollTo and the scroll bar's maximum see the current rows.
  view_->doItemsLayout();
  QItemSelectionModel* sel = view_->selectionModel();
  if (selDirty_ && sel) {
    if (row_ >= 1) {
      sel->setCurrentIndex(model_->index(int(row_ - 1), col_), QItemSelectionModel::NoUpdate);
      // The selection starts no higher than row 1. For example, row_ 5, rowSel_ 2, col_ 1 and
      // colSel_ 3 select grid rows 2 to 5 and columns 1 to 3, which are view rows 1 to 4.
      const int64_t r0 = std::max<int64_t>(std::min(row_, rowSel_), 1), r1 = std::max(row_, rowSel_);
      const int c0 = std::min(col_, colSel_), c1 = std::max(col_, colSel_);
      sel->select(QItemSelection(model_->index(int(r0 - 1), c0), model_->index(int(r1 - 1), c1)),
                  QItemSelectionModel::ClearAndSelect);
    } else {
      sel->clear();
    }
  }
  if (topDirty_ && topRow_ >= 1) {
    int shown = 0;
    while (shown < cols() && view_->isColumnHidden(shown)) ++shown;
    if (shown < cols())
      view_->scrollTo(model_->index(int(topRow_ - 1), shown), QAbstractItemView::PositionAtTop);
  }
  selDirty_ = topDirty_ = false;
  syncing_ = false;
  // As far as the grid could scroll: TopRow is the row now at the top.
  if (view_->verticalScrollBar()->maximum() > 0 || topRow_ > 1)
    topRow_ = std::min<int64_t>(int64_t(view_->verticalScrollBar()->value()) + 1, rows() - 1);
}

bool FlexGrid::eventFilter(QObject* watched, QEvent* event) {
  if (view_ && (watched == view_->viewport() || watched == view_->horizontalHeader()->viewport())) {
    const bool overHeader = watched != view_->viewport();
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseMove:
        mouseEvent(watched, event, overHeader);
        break;
      case QEvent::DragEnter:
      case QEvent::DragMove:
      case QEvent::Drop:
        // Drag events are always consumed here and never reach the view itself.
        return dropEvent(event);
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void FlexGrid::mouseEvent(QObject* watched, QEvent* event, bool overHeader) {
  auto* me = static_cast<QMouseEvent*>(event);
  const QPoint local = me->position().toPoint();
  if (overHeader) {
    mouseRow_ = 0;
  } else {
    const int r = attached_ ? view_->rowAt(local.y()) : -1;
    // A point below the last row gives -1, and so does any point while detached.
    mouseRow_ = r < 0 ? -1 : int64_t(r) + 1;
  }
  const QPoint p = static_cast<QWidget*>(watched)->mapTo(this, local);
  // The position is taken relative to the grid widget and converted from pixels to twips.
  const float x = float(p.x() * twips::perPixelX());
  const float y = float(p.y() * twips::perPixelY());
  const int shift = ImageControl::vbShift(me->modifiers());
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      Q_EMIT MouseDown(ImageControl::vbButton(me->button()), shift, x, y);
      break;
    // The second press of a double click is no new MouseDown; its release is a MouseUp.
    case QEvent::MouseButtonDblClick:
      break;
    case QEvent::MouseButtonRelease:
      Q_EMIT MouseUp(ImageControl::vbButton(me->button()), shift, x, y);
      break;
    default:
      Q_EMIT MouseMove(ImageControl::vbButton(me->buttons()), shift, x, y);
      break;
  }
}

bool FlexGrid::dropEvent(QEvent* event) {
  auto* de = static_cast<QDropEvent*>(event);
  if (oleDropMode_ != 1) {
    de->ignore();
    // An ignored drop is still reported as handled, so the view does not process it.
    return true;
  }
  // Entering and moving only answer the action; only a Drop emits OLEDragDrop.
  if (acceptDropAsCopy(de) && event->type() == QEvent::Drop)
    Q_EMIT OLEDragDrop(DropData::fromMime(de->mimeData()));
  return true;
}

}  // namespace zev
