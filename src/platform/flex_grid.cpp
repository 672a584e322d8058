/*
 * Implements a grid control whose cells are packed into byte blobs, one per row, carved from large
 * slabs by a bump allocator. Each blob is a varint cell count followed by cells: a varint header
 * (length shifted left two, plus picture and UTF-16 flags), an optional two-byte picture index,
 * then Latin-1 or UTF-16 characters. Pictures live once each in a reference-counted table and
 * cells hold only their uint16 index. GridModel shows grid row 0 as the horizontal header and grid
 * rows 1 and up as model rows 0 and up. FlexGrid keeps current cell, selection and top row itself,
 * pushes them to the view in one queued sync, holds the model only while shown, and turns mouse
 * and drop events into signals with twips coordinates.
 */
#include "platform/flex_grid.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/grid_model.h"
#include "platform/native_path.h"
#include "platform/rt_error.h"
#include "platform/twips.h"

namespace zev {

namespace {

// The source name given to every RuntimeError thrown in this file.
const QString& gridSource() {
  static const QString s = QStringLiteral("FlexGrid");
  return s;
}

// Writes v as little-endian base-128, seven bits per byte, with the high bit set on every byte but
// the last, and returns the position after it; 300 becomes 0xAC 0x02, and a 64-bit value takes at
// most ten bytes.
uint8_t* putVarint(uint8_t* w, uint64_t v) {
  while (v >= 0x80) {
    *w++ = uint8_t(v) | 0x80;
    v >>= 7;
  }
  *w++ = uint8_t(v);
  return w;
}

// Reads what putVarint wrote and advances p past it; it stops only at a byte whose high bit is
// clear, so it relies on the blob being well formed.
uint64_t getVarint(const uint8_t*& p) {
  uint64_t v = 0;
  for (int shift = 0;; shift += 7) {
    const uint8_t b = *p++;
    v |= uint64_t(b & 0x7F) << shift;
    if (!(b & 0x80)) return v;
  }
}

// Flags sit in the two low bits of a cell header and the length above them: a three-character
// Latin-1 text with a picture has header 3<<2|1 = 13.
constexpr uint64_t kPictureFlag = 1;
constexpr uint64_t kUtf16Flag = 2;

// True when every UTF-16 unit is at most 0xFF, so the text can be stored one byte per character;
// an empty string counts as fitting.
bool fitsLatin1(const QString& s) {
  const auto* u = reinterpret_cast<const char16_t*>(s.constData());
  for (qsizetype i = 0, n = s.size(); i < n; ++i)
    if (u[i] > 0xFF) return false;
  return true;
}

}  // namespace

// ---- RowStore ----

namespace {

// A decoded cell whose chars point into its row blob, not owned; the pointer is only good until
// that row is rewritten or the store compacts. Picture 0 means none.
struct Cell {
  const uint8_t* chars = nullptr;
  uint32_t len = 0;
  bool utf16 = false;
  uint16_t picture = 0;
};

// Reads the cell at p and moves p past it.
Cell readCell(const uint8_t*& p) {
  // The picture index, when flagged, is two bytes low first; the characters follow it, len units
  // of one or two bytes each.
  const uint64_t h = getVarint(p);
  Cell c;
  c.len = uint32_t(h >> 2);
  c.utf16 = (h & kUtf16Flag) != 0;
  if (h & kPictureFlag) {
    c.picture = uint16_t(p[0] | (p[1] << 8));
    p += 2;
  }
  c.chars = p;
  p += size_t(c.len) * (c.utf16 ? 2 : 1);
  return c;
}

// Skips the first col cells after the count. False for a null blob (a row that stores nothing), a
// negative column or one past the stored count; such cells read as empty.
bool findCell(const uint8_t* blob, int col, Cell* out) {
  if (!blob || col < 0) return false;
  const uint8_t* p = blob;
  const int n = int(getVarint(p));
  if (col >= n) return false;
  for (int i = 0; i < col; ++i) readCell(p);
  *out = readCell(p);
  return true;
}

// Walks every cell to find where the blob ends; the size includes the count varint. A null row is
// 0 bytes.
size_t blobSize(const uint8_t* blob) {
  if (!blob) return 0;
  const uint8_t* p = blob;
  const int n = int(getVarint(p));
  for (int i = 0; i < n; ++i) readCell(p);
  return size_t(p - blob);
}

// Slabs are 4 MiB; a request larger than that gets a slab of exactly its own size.
constexpr size_t kSlabBytes = size_t(4) << 20;

}  // namespace

// Rows point into the slabs, so freeing the slabs frees every row.
RowStore::~RowStore() {
  for (auto& s : slabs_) std::free(s.first);
}

// Bump allocation: when n does not fit the tail slab, its unused rest is counted as waste and a
// new slab starts. With tailLeft_ 100 and n 300, waste_ grows by 100 and a 4 MiB slab is opened.
// last_ remembers the newest block so release can take it back.
uint8_t* RowStore::alloc(size_t n) {
  if (n > tailLeft_) {
    waste_ += tailLeft_;
    const size_t size = std::max(kSlabBytes, n);
    auto* slab = static_cast<uint8_t*>(std::malloc(size));
    if (!slab) throw std::bad_alloc();
    slabs_.emplace_back(slab, size);
    tail_ = slab;
    tailLeft_ = size;
  }
  uint8_t* p = tail_;
  tail_ += n;
  tailLeft_ -= n;
  last_ = p;
  live_ += n;
  return p;
}

// Only the newest block that still ends at the tail can be given back (the tail moves back over
// it); any other released block just adds to waste_ until compaction. Null is ignored.
void RowStore::release(uint8_t* p, size_t n) {
  if (!p) return;
  live_ -= n;
  if (p == last_ && p + n == tail_) {
    tail_ = p;
    tailLeft_ += n;
    last_ = nullptr;
  } else {
    waste_ += n;
  }
}

void RowStore::compactIfWasteful() {
  // Compacts only when waste is at least 1 MiB and at least half the live bytes: with 3 MiB live
  // and 1.2 MiB waste nothing happens, since 1.2 < 1.5.
  if (waste_ < (size_t(1) << 20) || waste_ < live_ / 2) return;
  std::vector<std::pair<uint8_t*, size_t>> old;
  old.swap(slabs_);
  tail_ = last_ = nullptr;
  tailLeft_ = live_ = waste_ = 0;
  // Every row is copied into fresh slabs in row order and its pointer replaced; live_ is recounted
  // through alloc. The old slabs are freed only afterwards because the copies are read from them.
  for (uint8_t*& row : rows_) {
    if (!row) continue;
    const size_t n = blobSize(row);
    uint8_t* q = alloc(n);
    std::memcpy(q, row, n);
    row = q;
  }
  for (auto& s : old) std::free(s.first);
}

// Counts whole slabs, so unused tails and waste are included.
size_t RowStore::heldBytes() const {
  size_t sum = 0;
  for (const auto& s : slabs_) sum += s.second;
  return sum;
}

// Cut-off rows are released first; added rows start null, storing no cells.
void RowStore::resize(size_t n) {
  for (size_t r = n; r < rows_.size(); ++r) release(rows_[r], blobSize(rows_[r]));
  rows_.resize(n, nullptr);
  compactIfWasteful();
}

// Later rows move down one index.
void RowStore::erase(size_t r) {
  release(rows_[r], blobSize(rows_[r]));
  rows_.erase(rows_.begin() + std::ptrdiff_t(r));
  compactIfWasteful();
}

// Latin-1 cells widen to QString on read, UTF-16 cells are copied as raw units; an unstored or
// empty cell gives a null QString.
QString RowStore::text(size_t r, int col) const {
  Cell c;
  if (!findCell(rows_[r], col, &c) || c.len == 0) return QString();
  if (!c.utf16) return QString::fromLatin1(reinterpret_cast<const char*>(c.chars), qsizetype(c.len));
  QString s(qsizetype(c.len), Qt::Uninitialized);
  std::memcpy(s.data(), c.chars, size_t(c.len) * 2);
  return s;
}

// 0 for a cell the row does not store.
uint16_t RowStore::picture(size_t r, int col) const {
  Cell c;
  return findCell(rows_[r], col, &c) ? c.picture : 0;
}

void RowStore::setText(size_t r, int col, const QString& text) {
  // An empty text for a cell the row does not store changes nothing.
  if (text.isEmpty()) {
    // Reading the count without a length check is enough to decide: an empty text on a cell at or
    // past the stored count would only add trailing empties, which rebuild drops.
    const uint8_t* p = rows_[r];
    if (!p || col >= int(getVarint(p))) return;
  }
  // INT_MAX as keepCols keeps every column.
  rebuild(r, col, &text, nullptr, INT_MAX);
}

// Returns the previous index so the caller can drop its reference; the row is rewritten only when
// the index changes.
uint16_t RowStore::setPicture(size_t r, int col, uint16_t picture) {
  const uint16_t old = this->picture(r, col);
  if (old != picture) rebuild(r, col, nullptr, &picture, INT_MAX);
  return old;
}

// Rows with no more stored cells than cols are left alone. Pictures in cut cells are collected for
// the caller to release, then the row is rewritten with no changed cell (col -1).
void RowStore::truncateCols(int cols, std::vector<uint16_t>* dropped) {
  for (size_t r = 0; r < rows_.size(); ++r) {
    const uint8_t* p = rows_[r];
    if (!p) continue;
    const int n = int(getVarint(p));
    if (n <= cols) continue;
    for (int c = 0; c < n; ++c) {
      const Cell cell = readCell(p);
      if (c >= cols && cell.picture) dropped->push_back(cell.picture);
    }
    rebuild(r, -1, nullptr, nullptr, cols);
  }
}

// Appends the nonzero picture index of each stored cell of row r.
void RowStore::pictures(size_t r, std::vector<uint16_t>* out) const {
  const uint8_t* p = rows_[r];
  if (!p) return;
  const int n = int(getVarint(p));
  for (int c = 0; c < n; ++c)
    if (const uint16_t pic = readCell(p).picture) out->push_back(pic);
}

// The usual change, one cell, done as prefix + new cell + suffix; false when the row
// would end in empty cells (the general path trims them).
bool RowStore::replaceCell(size_t r, int col, const QString* text, const uint16_t* picture, uint8_t* old,
                           const uint8_t* cells, int n) {
  // prefixEnd ends after the cells before col, or after all n when col lies past the stored count.
  const uint8_t* prefixEnd = cells;
  for (int i = 0; i < std::min(col, n); ++i) readCell(prefixEnd);
  Cell c;
  const uint8_t* suffix = prefixEnd;
  // When col >= n, c stays an empty cell and the suffix is empty.
  if (col < n) c = readCell(suffix);
  const uint8_t* end = suffix;
  for (int i = col + 1; i < n; ++i) readCell(end);
  // oldSize spans the count byte and every cell.
  const size_t oldSize = old ? size_t(end - old) : 0;
  if (picture) c.picture = *picture;
  const bool fromText = text != nullptr;
  if (text) {
    c.len = uint32_t(text->size());
    c.utf16 = !fitsLatin1(*text);
  }
  const size_t suffixBytes = size_t(end - suffix);
  // An emptied last cell would leave a trailing empty cell; the general path trims it.
  if (c.len == 0 && c.picture == 0 && suffixBytes == 0) return false;
  const int count = std::max(n, col + 1);
  // This path writes the count as a single byte, so 128 or more cells go to rebuild's varint
  // count.
  if (count >= 0x80) return false;
  const size_t prefixBytes = size_t(prefixEnd - cells);
  // Empty cells to insert when col lies beyond the stored count: n 2, col 5 gives 3 zero bytes for
  // cells 2 to 4.
  const size_t gap = col > n ? size_t(col - n) : 0;
  const size_t chars = size_t(c.len) * (c.utf16 ? 2 : 1);
  // Room for the header varint (a uint32 length shifted by two needs at most five bytes) plus two
  // picture bytes.
  uint8_t head[12];
  uint8_t* h =
      putVarint(head, (uint64_t(c.len) << 2) | (c.utf16 ? kUtf16Flag : 0) | (c.picture ? kPictureFlag : 0));
  if (c.picture) {
    *h++ = uint8_t(c.picture & 0xFF);
    *h++ = uint8_t(c.picture >> 8);
  }
  const size_t headBytes = size_t(h - head);
  // The newest blob (the row being appended) with a new text: edited where it lies,
  // only the cells after the changed one move.
  if (fromText && old && old == last_ && old + oldSize == tail_ && old[0] < 0x80) {
    const size_t newCell = gap + headBytes + chars;
    const size_t oldCell = size_t(suffix - prefixEnd);
    // The new cell may grow into the slab's free tail.
    if (newCell <= oldCell + tailLeft_) {
      uint8_t* at = old + (prefixEnd - old);
      // memmove because the moved suffix and its destination can overlap in either direction.
      std::memmove(at + newCell, suffix, suffixBytes);
      // The count changes when col was beyond the stored cells; a picture the cell had is kept
      // through head.
      old[0] = uint8_t(count);
      std::memset(at, 0, gap);
      at += gap;
      std::memcpy(at, head, headBytes);
      at += headBytes;
      if (c.utf16) {
        std::memcpy(at, text->constData(), chars);
      } else {
        const auto* u = reinterpret_cast<const char16_t*>(text->constData());
        for (uint32_t k = 0; k < c.len; ++k) at[k] = uint8_t(u[k]);
      }
      // The block stays last_ and grows or shrinks at the tail: replacing "ab" (3 bytes) by "abcd"
      // (5 bytes) gives delta 2, taken from tailLeft_ and added to tail_ and live_.
      const std::ptrdiff_t delta = std::ptrdiff_t(newCell) - std::ptrdiff_t(oldCell);
      tail_ += delta;
      tailLeft_ = size_t(std::ptrdiff_t(tailLeft_) - delta);
      live_ = size_t(std::ptrdiff_t(live_) + delta);
      return true;
    }
  }
  // Upper bound: count byte, prefix, gap, up to ten header bytes, two picture bytes, characters
  // and suffix.
  const size_t need = 1 + prefixBytes + gap + 10 + 2 + chars + suffixBytes;
  // scratch_ is reused across edits and grows at least twofold when too small.
  if (scratch_.size() < need) scratch_.resize(std::max(need, scratch_.size() * 2));
  uint8_t* const buf = scratch_.data();
  uint8_t* w = buf;
  *w++ = uint8_t(count);
  if (prefixBytes) std::memcpy(w, cells, prefixBytes);
  w += prefixBytes;
  std::memset(w, 0, gap);  // empty cells: a zero header each
  w += gap;
  std::memcpy(w, head, headBytes);
  w += headBytes;
  if (chars) {
    // A picture-only change copies the cell's existing characters from the old blob.
    if (!fromText) {
      std::memcpy(w, c.chars, chars);
    } else if (c.utf16) {
      std::memcpy(w, text->constData(), chars);
    } else {
      const auto* u = reinterpret_cast<const char16_t*>(text->constData());
      for (uint32_t k = 0; k < c.len; ++k) w[k] = uint8_t(u[k]);
    }
    w += chars;
  }
  if (suffixBytes) std::memcpy(w, suffix, suffixBytes);
  w += suffixBytes;
  const size_t m = size_t(w - buf);
  // The row is built in scratch first: if old is the newest block, release moves the tail back and
  // alloc hands out the same bytes, which would overwrite the source.
  release(old, oldSize);
  uint8_t* b = alloc(m);
  std::memcpy(b, buf, m);
  rows_[r] = b;
  compactIfWasteful();
  return true;
}

// Writes row r anew with cell `col` changed (its text and/or picture) and the cells
// from `keepCols` on left out; trailing empty cells are dropped.
void RowStore::rebuild(size_t r, int col, const QString* text, const uint16_t* picture, int keepCols) {
  // The count is only known after the cells are written, so five bytes are kept free in front and
  // the varint is placed right before the first cell.
  constexpr size_t kHead = 5;  // room for the cell count in front
  uint8_t* old = rows_[r];
  const uint8_t* p = old;
  // A null row has no cells.
  const int n = p ? int(getVarint(p)) : 0;
  // The one-cell path is tried only when no columns are cut and a real column changes; when it
  // declines, the general path below runs.
  if (keepCols == INT_MAX && col >= 0 && replaceCell(r, col, text, picture, old, p, n)) return;
  const size_t oldSize = blobSize(old);
  // Cells to visit: n 3, col 5 without truncation gives 6; truncating a 3-cell row to 2 with col
  // -1 gives 2.
  const int total = std::min(std::max(n, col + 1), keepCols);
  // Enough for the old cells, the new text as UTF-16 and every cell header.
  const size_t need = kHead + oldSize + (text ? size_t(text->size()) * 2 : 0) + size_t(total) * 12;
  if (scratch_.size() < need) scratch_.resize(std::max(need, scratch_.size() * 2));
  uint8_t* const buf = scratch_.data();
  uint8_t* w = buf + kHead;
  size_t keepEnd = kHead;
  int used = 0;
  for (int i = 0; i < total; ++i) {
    Cell c;
    // Cells past the stored count start empty.
    if (i < n) c = readCell(p);
    const bool fromText = i == col && text;
    if (i == col) {
      if (picture) c.picture = *picture;
      if (text) {
        c.len = uint32_t(text->size());
        c.utf16 = !fitsLatin1(*text);
      }
    }
    w = putVarint(w, (uint64_t(c.len) << 2) | (c.utf16 ? kUtf16Flag : 0) | (c.picture ? kPictureFlag : 0));
    if (c.picture) {
      *w++ = uint8_t(c.picture & 0xFF);
      *w++ = uint8_t(c.picture >> 8);
    }
    if (c.len) {
      const size_t bytes = size_t(c.len) * (c.utf16 ? 2 : 1);
      if (!fromText) {
        std::memcpy(w, c.chars, bytes);
      } else if (c.utf16) {
        std::memcpy(w, text->constData(), bytes);
      } else {
        const auto* u = reinterpret_cast<const char16_t*>(text->constData());
        for (uint32_t k = 0; k < c.len; ++k) w[k] = uint8_t(u[k]);
      }
      w += bytes;
    }
    // keepEnd and used follow the last cell with text or a picture, so trailing empty cells are
    // cut: cells "a", "", "" store one cell.
    if (c.len || c.picture) {
      keepEnd = size_t(w - buf);
      used = i + 1;
    }
  }
  uint8_t count[kHead];
  size_t k = 0;
  // Encodes used into count; 200 takes two bytes, so the blob starts at offset 3 of buf.
  for (uint64_t v = uint64_t(used);; v >>= 7) {
    count[k++] = uint8_t(v & 0x7F) | (v >= 0x80 ? 0x80 : 0);
    if (v < 0x80) break;
  }
  const size_t start = kHead - k;
  std::memcpy(buf + start, count, k);

  // The new row lies in scratch, so the old blob may be given back before the new one is
  // allocated.
  release(old, oldSize);
  // A row with no nonempty cell stores nothing.
  if (used == 0) {
    rows_[r] = nullptr;
  } else {
    const size_t m = keepEnd - start;
    uint8_t* b = alloc(m);
    std::memcpy(b, buf + start, m);
    rows_[r] = b;
  }
  compactIfWasteful();
}

// ---- PictureTable ----

namespace {
// Combines a hash of the pixel bytes with width, height and format; equal hashes are checked by
// comparing whole images in acquire.
size_t imageHash(const QImage& img) {
  return qHash(QByteArrayView(reinterpret_cast<const char*>(img.constBits()), img.sizeInBytes())) ^
         qHash(img.width()) ^ (qHash(img.height()) << 1) ^ (size_t(img.format()) << 3);
}
}  // namespace

// A null pixmap maps to 0, no picture. A pixmap whose cache key is known just gains a reference.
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
  // Walks every entry with this content hash.
  for (auto c = byContent_.constFind(hash); c != byContent_.constEnd() && c.key() == hash; ++c) {
    Entry& e = entries_[c.value()];
    if (e.pixmap.toImage() == img) {
      // Each new pixmap object adds a key for shared content; past 4096 keys the map is rebuilt to
      // one key per live entry before adding this one.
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
    // Indexes are uint16_t, so a table already holding 0x10000 entries refuses new ones with
    // InvalidPropertyValue.
    if (entries_.size() > 0xFFFF) throw RuntimeError(err::InvalidPropertyValue, gridSource());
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

// Index 0, indexes out of range and entries without references are ignored; on the last reference
// the pixmap is dropped and the slot goes on the free list.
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

// Keeps only each live entry's own key; other keys that shared it are dropped and acquire finds
// them again by content.
void PictureTable::rebuildKeys() {
  byKey_.clear();
  for (size_t i = 1; i < entries_.size(); ++i)
    if (entries_[i].refs) byKey_.insert(entries_[i].key, uint16_t(i));
}

// Index 0 or one out of range gives a null pixmap.
QPixmap PictureTable::pixmap(uint16_t index) const {
  return index && index < entries_.size() ? entries_[index].pixmap : QPixmap();
}

// ---- GridModel ----

GridModel::GridModel(int64_t rows, int cols, QObject* parent)
    : QAbstractTableModel(parent), cols_(std::max(cols, 1)) {
  // At least one grid row (row 0, the header) and one column.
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

// Counts dataChanged connections so setText and setPicture can skip building indexes when no view
// listens.
void GridModel::connectNotify(const QMetaMethod& signal) {
  if (signal == dataChangedSignal()) ++dataListeners_;
}

// Called with the connection lock held: no signal queries here. A disconnect of
// every signal at once (invalid method) leaves the count alone: changes are then
// sent to nobody, which is only slower.
void GridModel::disconnectNotify(const QMetaMethod& signal) {
  if (signal == dataChangedSignal() && dataListeners_ > 0) --dataListeners_;
}

// The row's picture references are given back before the row goes away.
void GridModel::releaseRow(size_t r) {
  std::vector<uint16_t> pics;
  rows_.pictures(r, &pics);
  for (uint16_t p : pics) pictures_.release(p);
}

// Grid row r is model row r-1, so growing from 3 to 5 grid rows inserts model rows 2 to 3;
// shrinking releases the pictures of the cut rows first.
void GridModel::setGridRows(int64_t n) {
  n = std::max<int64_t>(n, 1);
  const int64_t cur = gridRows();
  if (n > cur) {
    beginInsertRows(QModelIndex(), int(cur - 1), int(n - 2));
    rows_.resize(size_t(n));
    endInsertRows();
  } else if (n < cur) {
    beginRemoveRows(QModelIndex(), int(n - 1), int(cur - 2));
    for (int64_t r = n; r < cur; ++r) releaseRow(size_t(r));
    rows_.resize(size_t(n));
    endRemoveRows();
  }
}

// The new grid row gets model row rows_.size()-1, the old grid row count less one.
void GridModel::appendRow() {
  const int at = int(rows_.size()) - 1;
  beginInsertRows(QModelIndex(), at, at);
  rows_.resize(rows_.size() + 1);
  endInsertRows();
}

void GridModel::removeGridRow(int64_t r) {
  // The header row and rows out of range are ignored.
  if (r < 1 || r >= gridRows()) return;
  beginRemoveRows(QModelIndex(), int(r - 1), int(r - 1));
  releaseRow(size_t(r));
  rows_.erase(size_t(r));
  endRemoveRows();
}

// Shrinking releases the pictures held by the cut cells; growing leaves existing rows as they are,
// new cells reading empty.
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

// Row 0 is the header, so its change is a header change; other rows signal only while a view
// listens.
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
  // Acquiring before releasing keeps the entry alive when the same pixmap is set again: its count
  // goes to 2 and back to 1.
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

// Alignment belongs to the whole column, so the header and every data row are signalled.
void GridModel::setRightAligned(int c, bool right) {
  if (c < 0 || c >= cols_ || right_[size_t(c)] == right) return;
  right_[size_t(c)] = right;
  Q_EMIT headerDataChanged(Qt::Horizontal, c, c);
  if (rows_.size() > 1)
    Q_EMIT dataChanged(index(0, c), index(int(rows_.size()) - 2, c), {Qt::TextAlignmentRole});
}

int GridModel::rowCount(const QModelIndex& parent) const {
  // Row 0 is the header, so the model has one row fewer than the grid.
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
  // Model row i reads grid row i+1.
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

// Cells can be selected but not edited.
Qt::ItemFlags GridModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// ---- DropData ----

const QStringList& DropData::files() const {
  // FormatMismatch when the drop carried no local files.
  if (!hasFiles_) throw RuntimeError(err::FormatMismatch, gridSource());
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
    // Only single-cell changes are filtered; ranges always go to the view.
    if (topLeft.isValid() && bottomRight.isValid() && topLeft == bottomRight) {
      const int first = verticalScrollBar()->value();
      const int per = std::max(1, verticalHeader()->defaultSectionSize());
      // With per-item scrolling the scroll value is the top model row: value 100, 400 px viewport,
      // 20 px rows gives rows 100 to 122, two rows of margin included.
      const int last = first + viewport()->height() / per + 2;
      if (topLeft.row() < first || topLeft.row() > last) return;
    }
    QTableView::dataChanged(topLeft, bottomRight, roles);
  }
};

// Button mask: 1 left, 2 right, 4 middle.
int vbButton(Qt::MouseButtons b) {
  int v = 0;
  if (b & Qt::LeftButton) v |= 1;
  if (b & Qt::RightButton) v |= 2;
  if (b & Qt::MiddleButton) v |= 4;
  return v;
}

// Modifier mask: 1 Shift, 2 Ctrl, 4 Alt.
int vbShift(Qt::KeyboardModifiers m) {
  int v = 0;
  if (m & Qt::ShiftModifier) v |= 1;
  if (m & Qt::ControlModifier) v |= 2;
  if (m & Qt::AltModifier) v |= 4;
  return v;
}

// A local file URL's path as the bytes it names. QUrl::toLocalFile() decodes the
// percent-escapes as UTF-8 and turns bytes that are not UTF-8 into U+FFFD, so the
// escapes are undone here byte for byte.
QString localPathOf(const QUrl& url) {
  QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
  const QString host = url.host();
  // A host other than localhost gives a path of the form //host/path.
  if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
    bytes = "//" + QFile::encodeName(host) + bytes;
  return pathText(bytes);
}

}  // namespace

// Keeps only local file URLs; with none, the result is a default-constructed DropData.
DropData DropData::fromMime(const QMimeData* mime) {
  QStringList files;
  if (mime && mime->hasUrls())
    for (const QUrl& url : mime->urls())
      if (url.isLocalFile()) files.append(localPathOf(url));
  return files.isEmpty() ? DropData() : DropData(files);
}

FlexGrid::FlexGrid(QWidget* parent, int rows, int cols)
    : QWidget(parent), model_(std::make_unique<GridModel>(std::max(rows, 1), std::max(cols, 1))) {
  view_ = new GridView(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);

  // Read-only, one cell selected at a time, and scrolling by whole rows, which GridView's
  // visible-row estimate relies on.
  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view_->setSelectionMode(QAbstractItemView::SingleSelection);
  view_->setSelectionBehavior(QAbstractItemView::SelectItems);
  view_->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  view_->setWordWrap(false);
  view_->setCornerButtonEnabled(false);
  view_->setMouseTracking(true);
  QHeaderView* vh = view_->verticalHeader();
  vh->setVisible(false);
  vh->setSectionResizeMode(QHeaderView::Fixed);
  vh->setMinimumSectionSize(1);
  QHeaderView* hh = view_->horizontalHeader();
  hh->setSectionsClickable(false);
  hh->setHighlightSections(false);
  hh->setMouseTracking(true);
  hh->setMinimumSectionSize(1);
  // Both viewports feed mouseEvent and dropEvent through eventFilter.
  view_->viewport()->installEventFilter(this);
  hh->viewport()->installEventFilter(this);
  applyRowHeight();

  colWidthTwips_.assign(size_t(model_->gridCols()), -1);
  // The current row starts on the first data row, or 0 when the grid has only its header.
  row_ = rowSel_ = topRow_ = model_->gridRows() > 1 ? 1 : 0;

  // A column the user drags wider or narrower keeps its new width.
  connect(hh, &QHeaderView::sectionResized, this, [this](int c, int, int px) {
    // Resizes made by the grid itself (applyColumn, attaching) run with syncing_ set and are not
    // taken as user widths.
    if (attached_ && !syncing_ && px > 0 && c < this->cols())
      colWidthTwips_[size_t(c)] = px * twips::perPixelX();
  });
  connect(view_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
    // Scroll value v is model row v, grid row v+1, capped at the last row.
    if (attached_ && !syncing_) topRow_ = std::min<int64_t>(int64_t(v) + 1, this->rows() - 1);
  });
}

// The view is deleted here, before model_ goes, so it never outlives the model it shows.
FlexGrid::~FlexGrid() {
  view_->viewport()->removeEventFilter(this);
  view_->horizontalHeader()->viewport()->removeEventFilter(this);
  detachModel();
  delete view_;
  view_ = nullptr;
}

// Valid rows are 0 to rows()-1, the header row included.
void FlexGrid::checkRow(int64_t r) const {
  if (r < 0 || r >= rows()) throw RuntimeError(err::GridSubscript, gridSource());
}

void FlexGrid::checkCol(int c) const {
  if (c < 0 || c >= cols()) throw RuntimeError(err::GridSubscript, gridSource());
}

// "<Name|>Size" makes column 0 "Name" left-aligned and column 1 "Size" right-aligned; more
// segments than columns add columns, and columns past the segments keep their header and
// alignment.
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
  // Model rows are int, so more than INT_MAX grid rows is refused.
  if (n < 1 || n > INT_MAX) throw RuntimeError(err::InvalidPropertyValue, gridSource());
  if (n == rows()) return;
  syncing_ = true;
  // Growing by one row uses the append path; syncing_ keeps view signals during the change from
  // overwriting the grid's state.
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
  if (n < 1) throw RuntimeError(err::InvalidPropertyValue, gridSource());
  if (n == cols()) return;
  syncing_ = true;
  model_->setGridCols(n);
  syncing_ = false;
  // New columns start at -1, the default width; every column is then applied to the view again.
  colWidthTwips_.resize(size_t(n), -1);
  if (attached_)
    for (int c = 0; c < n; ++c) applyColumn(c);
  clampState();
}

// With only the header row, last and firstData are 0, so current, selection and top row all fall
// to 0.
void FlexGrid::clampState() {
  const int64_t last = rows() - 1;
  const int64_t firstData = last >= 1 ? 1 : 0;
  row_ = std::min(row_, last);
  rowSel_ = std::min(rowSel_, last);
  topRow_ = std::clamp(topRow_, firstData, last);
  col_ = std::min(col_, cols() - 1);
  colSel_ = std::min(colSel_, cols() - 1);
  selDirty_ = true;
  scheduleSync();
}

// Collapses the selection to the single current cell.
void FlexGrid::setRow(int64_t r) {
  checkRow(r);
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

// Moves the selection's far corner; the current row stays the anchor.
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
  if (twips < 0) throw RuntimeError(err::InvalidPropertyValue, gridSource());
  rowHeightMinTwips_ = twips;
  applyRowHeight();
}

// Row height in pixels is the larger of font height + 2 and the minimum converted from twips: a 15
// px font gives 17, and a minimum converting to 20 px wins.
void FlexGrid::applyRowHeight() {
  const int natural = view_->fontMetrics().height() + 2;
  const int least = twips::toPxYInt(rowHeightMinTwips_);
  view_->verticalHeader()->setDefaultSectionSize(std::max(natural, least));
}

// -1 means the default width, 0 hides the column, more is a width in twips.
void FlexGrid::setColWidth(int col, int twips) {
  checkCol(col);
  if (twips < -1) throw RuntimeError(err::InvalidPropertyValue, gridSource());
  colWidthTwips_[size_t(col)] = twips;
  if (attached_) applyColumn(col);
}

// A default-width column reports the header's default section size converted to twips.
int FlexGrid::colWidth(int col) const {
  checkCol(col);
  const int tw = colWidthTwips_[size_t(col)];
  return tw >= 0 ? tw : view_->horizontalHeader()->defaultSectionSize() * twips::perPixelX();
}

// syncing_ is saved and restored so this can run inside another syncing section; the resize it
// causes is not recorded as a user width.
void FlexGrid::applyColumn(int c) {
  const int tw = colWidthTwips_[size_t(c)];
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

// Uses the current cell, which the setters and clampState keep in range.
void FlexGrid::setCellPicture(const QPixmap& picture) {
  model_->setPicture(row_, col_, picture);
}

QPixmap FlexGrid::cellPicture(int64_t r, int c) const {
  checkRow(r);
  checkCol(c);
  return model_->picture(r, c);
}

void FlexGrid::removeItem(int64_t r) {
  // The header row cannot be removed.
  if (r < 1 || r >= rows()) throw RuntimeError(err::GridSubscript, gridSource());
  syncing_ = true;
  model_->removeGridRow(r);
  syncing_ = false;
  clampState();
}

// 0 turns drops off, 1 lets the view and both viewports accept them.
void FlexGrid::setOLEDropMode(int mode) {
  if (mode != 0 && mode != 1) throw RuntimeError(err::InvalidPropertyValue, gridSource());
  oleDropMode_ = mode;
  view_->setAcceptDrops(mode == 1);
  view_->viewport()->setAcceptDrops(mode == 1);
  view_->horizontalHeader()->viewport()->setAcceptDrops(mode == 1);
}

void FlexGrid::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // The model is attached only while the grid is shown.
  attachModel();
}

void FlexGrid::hideEvent(QHideEvent* e) {
  QWidget::hideEvent(e);
  // A minimised window keeps its views; a hidden grid or window lets go of the model.
  if (!e->spontaneous()) detachModel();
}

void FlexGrid::attachModel() {
  if (attached_) return;
  // The view creates a new selection model for the new model; the previous one is deleted later.
  QItemSelectionModel* old = view_->selectionModel();
  syncing_ = true;
  view_->setModel(model_.get());
  syncing_ = false;
  if (old) old->deleteLater();
  attached_ = true;
  // A new model resets the header's sections: widths and hidden columns again.
  for (int c = 0; c < cols(); ++c) applyColumn(c);
  // Connected anew on each attach, to the selection model just created.
  connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current) {
            // The user moved the current cell (click, keys): the grid follows.
            if (syncing_ || !current.isValid()) return;
            row_ = rowSel_ = int64_t(current.row()) + 1;
            col_ = colSel_ = current.column();
          });
  selDirty_ = topDirty_ = true;
  scheduleSync();
}

void FlexGrid::detachModel() {
  if (!attached_) return;
  // Cleared first so resize and scroll signals during detaching are ignored.
  attached_ = false;
  QItemSelectionModel* old = view_->selectionModel();
  syncing_ = true;
  view_->setModel(nullptr);
  syncing_ = false;
  // The view made that selection model and would keep it until it goes itself.
  if (old) old->deleteLater();
}

// Coalesces: any number of changes in one event-loop turn cause one syncView; nothing is queued
// while detached, and attachModel marks everything dirty.
void FlexGrid::scheduleSync() {
  if (syncPending_ || !attached_) return;
  syncPending_ = true;
  QMetaObject::invokeMethod(
      this, [this] { syncView(); }, Qt::QueuedConnection);
}

void FlexGrid::syncView() {
  syncPending_ = false;
  // A grid hidden or detached since scheduling keeps its dirty flags for the next attach.
  if (!attached_ || !isVisible() || (!selDirty_ && !topDirty_)) return;
  syncing_ = true;
  // Lays items out now so the view's rows and scroll range include recent model changes before
  // selecting and scrolling.
  view_->doItemsLayout();
  QItemSelectionModel* sel = view_->selectionModel();
  if (selDirty_ && sel) {
    if (row_ >= 1) {
      // Moves the current cell without touching the selection, which is set next.
      sel->setCurrentIndex(model_->index(int(row_ - 1), col_), QItemSelectionModel::NoUpdate);
      // The rectangle between (row_, col_) and (rowSel_, colSel_), clipped to row 1 since the
      // header is no model row: rows 5 and 2, columns 1 and 3 select model rows 1 to 4, columns 1
      // to 3.
      const int64_t r0 = std::max<int64_t>(std::min(row_, rowSel_), 1), r1 = std::max(row_, rowSel_);
      const int c0 = std::min(col_, colSel_), c1 = std::max(col_, colSel_);
      sel->select(QItemSelection(model_->index(int(r0 - 1), c0), model_->index(int(r1 - 1), c1)),
                  QItemSelectionModel::ClearAndSelect);
    } else {
      // Current row 0 is the header or an empty grid: no selection.
      sel->clear();
    }
  }
  if (topDirty_ && topRow_ >= 1) {
    // scrollTo needs a column that is shown, so the first one not hidden is used.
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

// Mouse events are only observed and passed on; drag and drop events are consumed.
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
        return dropEvent(event);
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// mouseRow_ is 0 over the header, -1 below the last row or while detached, otherwise the grid row.
// Coordinates are mapped into this widget and converted to twips.
void FlexGrid::mouseEvent(QObject* watched, QEvent* event, bool overHeader) {
  auto* me = static_cast<QMouseEvent*>(event);
  const QPoint local = me->position().toPoint();
  if (overHeader) {
    mouseRow_ = 0;
  } else {
    const int r = attached_ ? view_->rowAt(local.y()) : -1;
    mouseRow_ = r < 0 ? -1 : int64_t(r) + 1;
  }
  const QPoint p = static_cast<QWidget*>(watched)->mapTo(this, local);
  const float x = float(p.x() * twips::perPixelX());
  const float y = float(p.y() * twips::perPixelY());
  const int shift = vbShift(me->modifiers());
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      Q_EMIT MouseDown(vbButton(me->button()), shift, x, y);
      break;
    // The second press of a double click is no new MouseDown; its release is a MouseUp.
    case QEvent::MouseButtonDblClick:
      break;
    case QEvent::MouseButtonRelease:
      Q_EMIT MouseUp(vbButton(me->button()), shift, x, y);
      break;
    default:
      // Moves report every button held; presses and releases report the one button that changed.
      Q_EMIT MouseMove(vbButton(me->buttons()), shift, x, y);
      break;
  }
}

// With drops off the event is ignored but still consumed. Enter and move are accepted so a Drop
// follows; the drop itself is announced with its local files, possibly none.
bool FlexGrid::dropEvent(QEvent* event) {
  auto* de = static_cast<QDropEvent*>(event);
  if (oleDropMode_ != 1) {
    de->ignore();
    return true;
  }
  if (event->type() != QEvent::Drop) {
    de->acceptProposedAction();
    return true;
  }
  de->acceptProposedAction();
  Q_EMIT OLEDragDrop(DropData::fromMime(de->mimeData()));
  return true;
}

}  // namespace zev
