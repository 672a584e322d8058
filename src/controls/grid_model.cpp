/*
 * Implements the picture table that cells share and the item model that puts the row store in
 * front of a QTableView. PictureTable interns each pixmap by its cache key, then by image content,
 * and counts references so that freed slots are reused. GridModel shows grid row r + 1 as model
 * row r and grid row 0 as the horizontal header. Each change goes to the RowStore, which owns the
 * cell bytes, and releases the pictures of any cells that are dropped. Cell changes send
 * dataChanged only while something is connected to that signal; header changes always send
 * headerDataChanged.
 */
#include "controls/grid_model.h"

#include <QImage>
#include <algorithm>

#include "platform/native_path.h"
#include "platform/rt_error.h"

namespace zev {

const QString& gridErrorSource() {
  static const QString s = QStringLiteral("FlexGrid");
  return s;
}

// ---- PictureTable ----

namespace {
// Width, height and format are mixed in so that images with the same bytes but a different shape
// hash apart. Equal hashes are still compared pixel by pixel in acquire.
size_t imageHash(const QImage& img) {
  return qHash(QByteArrayView(reinterpret_cast<const char*>(img.constBits()), img.sizeInBytes())) ^
         qHash(img.width()) ^ (qHash(img.height()) << 1) ^ (size_t(img.format()) << 3);
}
}  // namespace

// The lookup runs in three steps: a known cache key costs one hash lookup, then a content match is
// tried, and only then is a slot taken, from the free list first.
uint16_t PictureTable::acquire(const QPixmap& pixmap) {
  if (pixmap.isNull()) return 0;
  const qint64 key = pixmap.cacheKey();
  auto it = byKey_.constFind(key);
  if (it != byKey_.constEnd()) {
    ++entries_[it.value()].refs;
    return it.value();
  }
  // A new pixmap object may still show a picture the table holds (an icon drawn
  // afresh for each row): share it by content so the table stays small.
  const QImage img = pixmap.toImage();
  const size_t hash = imageHash(img);
  // constFind gives the first entry for this hash. Entries with the same key follow it in the
  // multi-hash, so the loop stops at the first entry with another key.
  for (auto c = byContent_.constFind(hash); c != byContent_.constEnd() && c.key() == hash; ++c) {
    Entry& e = entries_[c.value()];
    if (e.pixmap.toImage() == img) {
      // Every pixmap that matches by content adds an alias key. Rebuilding at 4096 keys keeps only
      // each live entry's own key, and dropped aliases are found again by content.
      if (byKey_.size() > 4096) rebuildKeys();
      byKey_.insert(key, c.value());
      ++e.refs;
      return c.value();
    }
  }
  uint16_t index;
  if (!free_.empty()) {
    index = free_.back();
    free_.pop_back();
  } else {
    // Slot 0 is never used, so the highest index is 0xFFFF. Past that the table raises instead of
    // wrapping the 16-bit index.
    if (entries_.size() > 0xFFFF) throw RuntimeError(err::InvalidPropertyValue, gridErrorSource());
    index = uint16_t(entries_.size());
    entries_.emplace_back();
  }
  Entry& e = entries_[index];
  e.pixmap = pixmap;
  e.key = key;
  e.hash = hash;
  e.refs = 1;
  byKey_.insert(key, index);
  byContent_.insert(hash, index);
  ++live_;
  return index;
}

// Index 0, an index out of range and an entry already at zero references are all ignored. A
// release that brings the count to zero frees the slot for reuse.
void PictureTable::release(uint16_t index) {
  if (index == 0 || index >= entries_.size()) return;
  Entry& e = entries_[index];
  if (e.refs == 0 || --e.refs > 0) return;
  byContent_.remove(e.hash, index);
  e.pixmap = QPixmap();
  free_.push_back(index);
  --live_;
  // Other keys may name this slot; the slot will be reused for another picture.
  rebuildKeys();
}

void PictureTable::rebuildKeys() {
  byKey_.clear();
  for (size_t i = 1; i < entries_.size(); ++i)
    if (entries_[i].refs) byKey_.insert(entries_[i].key, uint16_t(i));
}

QPixmap PictureTable::pixmap(uint16_t index) const {
  return index && index < entries_.size() ? entries_[index].pixmap : QPixmap();
}

// ---- GridModel ----

GridModel::GridModel(int64_t rows, int cols, QObject* parent)
    : QAbstractTableModel(parent), cols_(std::max(cols, 1)) {
  // There is always at least the header row and at least one column.
  rows_.resize(size_t(std::max<int64_t>(rows, 1)));
  right_.assign(size_t(cols_), false);
}

GridModel::~GridModel() = default;

// Building an index and sending a change costs more than the change itself when no
// view listens (a hidden grid).
const QMetaMethod& GridModel::dataChangedSignal() {
  static const QMetaMethod m = QMetaMethod::fromSignal(&QAbstractItemModel::dataChanged);
  return m;
}

void GridModel::connectNotify(const QMetaMethod& signal) {
  if (signal == dataChangedSignal()) ++dataListeners_;
}

// Called with the connection lock held: no signal queries here. A disconnect of
// every signal at once (invalid method) leaves the count alone: changes are then
// sent to nobody, which is only slower.
void GridModel::disconnectNotify(const QMetaMethod& signal) {
  if (signal == dataChangedSignal() && dataListeners_ > 0) --dataListeners_;
}

void GridModel::releaseRow(size_t r) {
  std::vector<uint16_t> pics;
  rows_.pictures(r, &pics);
  for (uint16_t p : pics) pictures_.release(p);
}

// Model rows run one behind grid rows. For example, growing from 2 to 5 grid rows inserts model
// rows 1 to 3, which are grid rows 2 to 4.
void GridModel::setGridRows(int64_t n) {
  n = std::max<int64_t>(n, 1);
  const int64_t cur = gridRows();
  if (n > cur) {
    beginInsertRows(QModelIndex(), int(cur - 1), int(n - 2));
    rows_.resize(size_t(n));
    endInsertRows();
  } else if (n < cur) {
    beginRemoveRows(QModelIndex(), int(n - 1), int(cur - 2));
    // Pictures are released before the cells go, while their indices can still be read.
    for (int64_t r = n; r < cur; ++r) releaseRow(size_t(r));
    rows_.resize(size_t(n));
    endRemoveRows();
  }
}

void GridModel::appendRow() {
  // The model row count equals rows_.size() - 1, so this is the index just past the last model
  // row.
  const int at = int(rows_.size()) - 1;
  beginInsertRows(QModelIndex(), at, at);
  rows_.resize(rows_.size() + 1);
  endInsertRows();
}

void GridModel::removeGridRow(int64_t r) {
  // Row 0 is the header and cannot be removed.
  if (r < 1 || r >= gridRows()) return;
  beginRemoveRows(QModelIndex(), int(r - 1), int(r - 1));
  releaseRow(size_t(r));
  rows_.erase(size_t(r));
  endRemoveRows();
}

void GridModel::setGridCols(int n) {
  n = std::max(n, 1);
  if (n > cols_) {
    beginInsertColumns(QModelIndex(), cols_, n - 1);
    cols_ = n;
    right_.resize(size_t(n), false);
    endInsertColumns();
  } else if (n < cols_) {
    beginRemoveColumns(QModelIndex(), n, cols_ - 1);
    std::vector<uint16_t> dropped;
    rows_.truncateCols(n, &dropped);
    for (uint16_t p : dropped) pictures_.release(p);
    cols_ = n;
    right_.resize(size_t(n));
    endRemoveColumns();
  }
}

// Header text has no model index and is always announced. A cell change is skipped when no view
// listens, so building the index costs nothing then.
void GridModel::setText(int64_t r, int c, const QString& text) {
  rows_.setText(size_t(r), c, text);
  if (r == 0) {
    Q_EMIT headerDataChanged(Qt::Horizontal, c, c);
  } else if (dataListeners_ > 0) {
    const QModelIndex i = index(int(r - 1), c);
    static const QList<int> roles{Qt::DisplayRole, Qt::EditRole};
    Q_EMIT dataChanged(i, i, roles);
  }
}

QPixmap GridModel::picture(int64_t r, int c) const {
  return pictures_.pixmap(rows_.picture(size_t(r), c));
}

void GridModel::setPicture(int64_t r, int c, const QPixmap& pixmap) {
  // The new picture is acquired before the old one is released. When both are the same picture,
  // its count then never touches zero, so its slot is not freed and reused.
  const uint16_t held = pictures_.acquire(pixmap);
  pictures_.release(rows_.setPicture(size_t(r), c, held));
  if (r == 0) {
    Q_EMIT headerDataChanged(Qt::Horizontal, c, c);
  } else if (dataListeners_ > 0) {
    const QModelIndex i = index(int(r - 1), c);
    static const QList<int> roles{Qt::DecorationRole};
    Q_EMIT dataChanged(i, i, roles);
  }
}

void GridModel::setRightAligned(int c, bool right) {
  if (c < 0 || c >= cols_ || right_[size_t(c)] == right) return;
  right_[size_t(c)] = right;
  Q_EMIT headerDataChanged(Qt::Horizontal, c, c);
  // rows_.size() - 2 is the last model row; with only the header there is no range to send.
  if (rows_.size() > 1)
    Q_EMIT dataChanged(index(0, c), index(int(rows_.size()) - 2, c), {Qt::TextAlignmentRole});
}

int GridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(rows_.size()) - 1;
}

int GridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : cols_;
}

QVariant GridModel::alignment(int c) const {
  const bool right = c >= 0 && c < cols_ && right_[size_t(c)];
  return QVariant::fromValue(Qt::Alignment((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
}

QVariant GridModel::data(const QModelIndex& index, int role) const {
  // The bounds are checked against the store because a view can ask for a row that is no longer
  // there.
  if (!index.isValid() || index.row() + 1 >= int(rows_.size()) || index.column() >= cols_) return QVariant();
  const size_t row = size_t(index.row()) + 1;
  switch (role) {
    // Cells may hold paths with escaped bytes: show them, keep them intact for reading.
    case Qt::DisplayRole:
      return displayText(rows_.text(row, index.column()));
    case Qt::EditRole:
      return rows_.text(row, index.column());
    case Qt::DecorationRole: {
      const uint16_t p = rows_.picture(row, index.column());
      return p ? QVariant(pictures_.pixmap(p)) : QVariant();
    }
    case Qt::TextAlignmentRole:
      return alignment(index.column());
    default:
      return QVariant();
  }
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= cols_) return QVariant();
  switch (role) {
    case Qt::DisplayRole:
      return displayText(rows_.text(0, section));
    case Qt::EditRole:
      return rows_.text(0, section);
    case Qt::DecorationRole: {
      const uint16_t p = rows_.picture(0, section);
      return p ? QVariant(pictures_.pixmap(p)) : QVariant();
    }
    case Qt::TextAlignmentRole:
      return alignment(section);
    default:
      return QVariant();
  }
}

Qt::ItemFlags GridModel::flags(const QModelIndex& index) const {
  // Cells can be selected but not edited, because there is no ItemIsEditable flag and no setData
  // override.
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

}  // namespace zev
