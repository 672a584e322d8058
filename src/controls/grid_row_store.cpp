#include "controls/grid_row_store.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace zev {

namespace {

uint8_t* putVarint(uint8_t* w, uint64_t v) {
  while (v >= 0x80) {
    *w++ = uint8_t(v) | 0x80;
    v >>= 7;
  }
  *w++ = uint8_t(v);
  return w;
}

uint64_t getVarint(const uint8_t*& p) {
  uint64_t v = 0;
  for (int shift = 0;; shift += 7) {
    const uint8_t b = *p++;
    v |= uint64_t(b & 0x7F) << shift;
    if (!(b & 0x80)) return v;
  }
}

size_t varintSize(uint64_t v) {
  size_t n = 1;
  for (; v >= 0x80; v >>= 7) ++n;
  return n;
}

constexpr uint64_t kPictureFlag = 1;
constexpr uint64_t kUtf16Flag = 2;

bool fitsLatin1(const QString& s) {
  const auto* u = reinterpret_cast<const char16_t*>(s.constData());
  for (qsizetype i = 0, n = s.size(); i < n; ++i)
    if (u[i] > 0xFF) return false;
  return true;
}

// One cell: its characters lie in a blob (`chars`) or, for a cell given a new text,
// in that QString (`text`).
struct Cell {
  const uint8_t* chars = nullptr;
  const QString* text = nullptr;
  uint32_t len = 0;
  bool utf16 = false;
  uint16_t picture = 0;

  size_t charBytes() const { return size_t(len) * (utf16 ? 2 : 1); }
  uint64_t header() const {
    return (uint64_t(len) << 2) | (utf16 ? kUtf16Flag : 0) | (picture ? kPictureFlag : 0);
  }
  // Bytes writeCell takes for it.
  size_t encodedSize() const { return varintSize(header()) + (picture ? 2 : 0) + charBytes(); }
};

// Reads the cell at p and moves p past it.
Cell readCell(const uint8_t*& p) {
  const uint64_t h = getVarint(p);
  Cell c;
  c.len = uint32_t(h >> 2);
  c.utf16 = (h & kUtf16Flag) != 0;
  if (h & kPictureFlag) {
    c.picture = uint16_t(p[0] | (p[1] << 8));
    p += 2;
  }
  c.chars = p;
  p += c.charBytes();
  return c;
}

// Gives the cell a new text and/or picture (null: that part stays).
void changeCell(Cell& c, const QString* text, const uint16_t* picture) {
  if (picture) c.picture = *picture;
  if (text) {
    c.text = text;
    c.len = uint32_t(text->size());
    c.utf16 = !fitsLatin1(*text);
  }
}

// Writes the cell at w (the reverse of readCell); returns the end.
uint8_t* writeCell(uint8_t* w, const Cell& c) {
  w = putVarint(w, c.header());
  if (c.picture) {
    *w++ = uint8_t(c.picture & 0xFF);
    *w++ = uint8_t(c.picture >> 8);
  }
  const size_t bytes = c.charBytes();
  if (bytes == 0) return w;
  if (!c.text || c.utf16) {
    std::memcpy(w, c.text ? static_cast<const void*>(c.text->constData()) : c.chars, bytes);
  } else {
    // The count in a local: the stores through w could alias c and would stop the
    // loop from being vectorised.
    const auto* u = reinterpret_cast<const char16_t*>(c.text->constData());
    for (size_t k = 0; k < bytes; ++k) w[k] = uint8_t(u[k]);
  }
  return w + bytes;
}

bool findCell(const uint8_t* blob, int col, Cell* out) {
  if (!blob || col < 0) return false;
  const uint8_t* p = blob;
  const int n = int(getVarint(p));
  if (col >= n) return false;
  for (int i = 0; i < col; ++i) readCell(p);
  *out = readCell(p);
  return true;
}

size_t blobSize(const uint8_t* blob) {
  if (!blob) return 0;
  const uint8_t* p = blob;
  const int n = int(getVarint(p));
  for (int i = 0; i < n; ++i) readCell(p);
  return size_t(p - blob);
}

constexpr size_t kSlabBytes = size_t(4) << 20;

}  // namespace

RowStore::~RowStore() {
  for (const Slab& s : slabs_) std::free(s.base);
  std::free(spare_);
}

size_t RowStore::slabOf(const uint8_t* p) const {
  const auto it = std::upper_bound(slabs_.begin(), slabs_.end(), p,
                                   [](const uint8_t* q, const Slab& s) { return q < s.base; });
  return size_t(it - slabs_.begin()) - 1;
}

uint8_t* RowStore::alloc(size_t n) {
  if (n > tailLeft_) {
    waste_ += tailLeft_;
    const size_t size = std::max(kSlabBytes, n);
    uint8_t* slab = nullptr;
    // A slab given back by a compaction is already mapped: no page faults to fill it.
    if (spare_ && size == kSlabBytes) {
      slab = spare_;
      spare_ = nullptr;
    } else {
      slab = static_cast<uint8_t*>(std::malloc(size));
      if (!slab) throw std::bad_alloc();
    }
    const auto at = std::upper_bound(slabs_.begin(), slabs_.end(), slab,
                                     [](const uint8_t* q, const Slab& s) { return q < s.base; });
    slabs_.insert(at, Slab{slab, size, 0});
    tail_ = tailBase_ = slab;
    tailLeft_ = size;
  }
  uint8_t* p = tail_;
  tail_ += n;
  tailLeft_ -= n;
  last_ = p;
  live_ += n;
  slabs_[slabOf(p)].live += n;
  return p;
}

void RowStore::release(uint8_t* p, size_t n) {
  if (!p) return;
  live_ -= n;
  slabs_[slabOf(p)].live -= n;
  if (p == last_ && p + n == tail_) {
    tail_ = p;
    tailLeft_ += n;
    last_ = nullptr;
  } else {
    waste_ += n;
  }
}

// Slab by slab, the one with the most waste first: its rows move to the newest slab
// and it goes. A whole-store compaction of a large grid would stop the window while it
// copies and faults in every row; this moves the rows of at most one slab per change
// (emptied slabs cost no copy and all go at once).
void RowStore::compactIfWasteful() {
  while (!slabs_.empty() && waste_ >= (size_t(1) << 20) && waste_ >= live_ / 2) {
    auto wasteOf = [&](const Slab& s) { return s.size - s.live - (s.base == tailBase_ ? tailLeft_ : 0); };
    size_t pick = 0;
    for (size_t i = 1; i < slabs_.size(); ++i)
      if (wasteOf(slabs_[i]) > wasteOf(slabs_[pick])) pick = i;
    uint8_t* const base = slabs_[pick].base;
    const size_t size = slabs_[pick].size;
    const bool moves = slabs_[pick].live > 0;
    if (base == tailBase_) {
      // The newest slab itself: its free end is given up so the moved rows go elsewhere.
      waste_ += tailLeft_;
      tail_ = last_ = tailBase_ = nullptr;
      tailLeft_ = 0;
    }
    const size_t slabWaste = size - slabs_[pick].live;
    if (moves) {
      for (uint8_t*& row : rows_) {
        if (row < base || row >= base + size) continue;
        const size_t n = blobSize(row);
        uint8_t* q = alloc(n);  // never in this slab: it is not the newest any more
        std::memcpy(q, row, n);
        row = q;
        live_ -= n;  // moved, not added
      }
    }
    waste_ -= slabWaste;
    slabs_.erase(slabs_.begin() + std::ptrdiff_t(slabOf(base)));
    if (size == kSlabBytes && !spare_)
      spare_ = base;
    else
      std::free(base);
    if (moves) return;
  }
}

size_t RowStore::heldBytes() const {
  size_t sum = spare_ ? kSlabBytes : 0;
  for (const Slab& s : slabs_) sum += s.size;
  return sum;
}

void RowStore::resize(size_t n) {
  for (size_t r = n; r < rows_.size(); ++r) release(rows_[r], blobSize(rows_[r]));
  rows_.resize(n, nullptr);
  compactIfWasteful();
}

void RowStore::erase(size_t r) {
  release(rows_[r], blobSize(rows_[r]));
  rows_.erase(rows_.begin() + std::ptrdiff_t(r));
  compactIfWasteful();
}

QString RowStore::text(size_t r, int col) const {
  Cell c;
  if (!findCell(rows_[r], col, &c) || c.len == 0) return QString();
  if (!c.utf16) return QString::fromLatin1(reinterpret_cast<const char*>(c.chars), qsizetype(c.len));
  QString s(qsizetype(c.len), Qt::Uninitialized);
  std::memcpy(s.data(), c.chars, size_t(c.len) * 2);
  return s;
}

uint16_t RowStore::picture(size_t r, int col) const {
  Cell c;
  return findCell(rows_[r], col, &c) ? c.picture : 0;
}

void RowStore::setText(size_t r, int col, const QString& text) {
  // An empty text for a cell the row does not store changes nothing.
  if (text.isEmpty()) {
    const uint8_t* p = rows_[r];
    if (!p || col >= int(getVarint(p))) return;
  }
  rebuild(r, col, &text, nullptr, INT_MAX);
}

uint16_t RowStore::setPicture(size_t r, int col, uint16_t picture) {
  const uint16_t old = this->picture(r, col);
  if (old != picture) rebuild(r, col, nullptr, &picture, INT_MAX);
  return old;
}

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

void RowStore::pictures(size_t r, std::vector<uint16_t>* out) const {
  const uint8_t* p = rows_[r];
  if (!p) return;
  const int n = int(getVarint(p));
  for (int c = 0; c < n; ++c)
    if (const uint16_t pic = readCell(p).picture) out->push_back(pic);
}

uint8_t* RowStore::scratch(size_t need) {
  if (scratch_.size() < need) scratch_.resize(std::max(need, scratch_.size() * 2));
  return scratch_.data();
}

// The usual change, one cell, done as prefix + new cell + suffix; false when the row
// would end in empty cells (the general path trims them).
bool RowStore::replaceCell(size_t r, int col, const QString* text, const uint16_t* picture, uint8_t* old,
                           const uint8_t* cells, int n) {
  const uint8_t* prefixEnd = cells;
  for (int i = 0; i < std::min(col, n); ++i) readCell(prefixEnd);
  Cell c;
  const uint8_t* suffix = prefixEnd;
  if (col < n) c = readCell(suffix);
  const uint8_t* end = suffix;
  for (int i = col + 1; i < n; ++i) readCell(end);
  const size_t oldSize = old ? size_t(end - old) : 0;
  changeCell(c, text, picture);
  const size_t suffixBytes = size_t(end - suffix);
  if (c.len == 0 && c.picture == 0 && suffixBytes == 0) return false;
  const int count = std::max(n, col + 1);
  if (count >= 0x80) return false;
  const size_t prefixBytes = size_t(prefixEnd - cells);
  const size_t gap = col > n ? size_t(col - n) : 0;  // empty cells: a zero header each
  const size_t newCell = gap + c.encodedSize();
  // The newest blob (the row being appended) with a new text: edited where it lies,
  // only the cells after the changed one move.
  if (text && old && old == last_ && old + oldSize == tail_ && old[0] < 0x80) {
    const size_t oldCell = size_t(suffix - prefixEnd);
    if (newCell <= oldCell + tailLeft_) {
      uint8_t* at = old + (prefixEnd - old);
      std::memmove(at + newCell, suffix, suffixBytes);
      old[0] = uint8_t(count);
      std::memset(at, 0, gap);
      writeCell(at + gap, c);
      const std::ptrdiff_t delta = std::ptrdiff_t(newCell) - std::ptrdiff_t(oldCell);
      tail_ += delta;
      tailLeft_ = size_t(std::ptrdiff_t(tailLeft_) - delta);
      live_ = size_t(std::ptrdiff_t(live_) + delta);
      Slab& slab = slabs_[slabOf(old)];
      slab.live = size_t(std::ptrdiff_t(slab.live) + delta);
      return true;
    }
  }
  uint8_t* const buf = scratch(1 + prefixBytes + newCell + suffixBytes);
  uint8_t* w = putVarint(buf, uint64_t(count));
  if (prefixBytes) std::memcpy(w, cells, prefixBytes);
  w += prefixBytes;
  std::memset(w, 0, gap);
  w = writeCell(w + gap, c);
  if (suffixBytes) std::memcpy(w, suffix, suffixBytes);
  w += suffixBytes;
  const size_t m = size_t(w - buf);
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
  constexpr size_t kHead = 5;  // room for the cell count in front
  uint8_t* old = rows_[r];
  const uint8_t* p = old;
  const int n = p ? int(getVarint(p)) : 0;
  if (keepCols == INT_MAX && col >= 0 && replaceCell(r, col, text, picture, old, p, n)) return;
  const size_t oldSize = blobSize(old);
  const int total = std::min(std::max(n, col + 1), keepCols);
  // Enough for the old cells, the new text as UTF-16 and every cell header.
  uint8_t* const buf = scratch(kHead + oldSize + (text ? size_t(text->size()) * 2 : 0) + size_t(total) * 12);
  uint8_t* w = buf + kHead;
  size_t keepEnd = kHead;
  int used = 0;
  for (int i = 0; i < total; ++i) {
    Cell c;
    if (i < n) c = readCell(p);
    if (i == col) changeCell(c, text, picture);
    w = writeCell(w, c);
    if (c.len || c.picture) {
      keepEnd = size_t(w - buf);
      used = i + 1;
    }
  }
  uint8_t count[kHead];
  const size_t k = size_t(putVarint(count, uint64_t(used)) - count);
  const size_t start = kHead - k;
  std::memcpy(buf + start, count, k);

  release(old, oldSize);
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

}  // namespace zev
