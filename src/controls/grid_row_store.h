#pragma once
// The grid's cells, row by row, in as little memory as the texts allow.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace zev {

// The rows' cells, each row packed into one blob: per cell a varint header
// (length << 2 | utf16 << 1 | picture), a 16-bit picture index when it has one, then
// the characters as Latin-1 bytes when every one fits, else raw UTF-16 units (so any
// QString, lone surrogates included, comes back unchanged). Trailing empty cells are
// not stored; a row with no content has no blob at all. Blobs live in large slabs:
// a row rewritten while it is the newest blob (the row being appended) is rewritten
// in place, other rewrites leave waste that a compaction gives back slab by slab.
class RowStore {
 public:
  RowStore() = default;
  ~RowStore();
  RowStore(const RowStore&) = delete;
  RowStore& operator=(const RowStore&) = delete;

  size_t size() const { return rows_.size(); }
  void resize(size_t n);
  void erase(size_t r);

  QString text(size_t r, int col) const;
  uint16_t picture(size_t r, int col) const;  // 0: none
  void setText(size_t r, int col, const QString& text);
  // Returns the picture index the cell held before.
  uint16_t setPicture(size_t r, int col, uint16_t picture);
  // Cuts every row's cells from `cols` on; the pictures they held are added to `dropped`.
  void truncateCols(int cols, std::vector<uint16_t>* dropped);
  // Adds every picture index row r holds to `out`.
  void pictures(size_t r, std::vector<uint16_t>* out) const;
  // Bytes of the rows' contents, and bytes held for them in all.
  size_t liveBytes() const { return live_; }
  size_t heldBytes() const;

 private:
  void rebuild(size_t r, int col, const QString* text, const uint16_t* picture, int keepCols);
  bool replaceCell(size_t r, int col, const QString* text, const uint16_t* picture, uint8_t* old,
                   const uint8_t* cells, int n);
  uint8_t* scratch(size_t need);  // at least `need` bytes to build a row in
  uint8_t* alloc(size_t n);
  size_t slabOf(const uint8_t* p) const;  // index in slabs_ of the slab holding p
  void release(uint8_t* p, size_t n);
  void compactIfWasteful();

  std::vector<uint8_t*> rows_;
  struct Slab {
    uint8_t* base;
    size_t size;
    size_t live;  // bytes of rows in it
  };
  std::vector<Slab> slabs_;      // by address
  uint8_t* spare_ = nullptr;     // one emptied slab kept for the next
  uint8_t* tailBase_ = nullptr;  // the newest slab
  uint8_t* tail_ = nullptr;      // free space at the end of the newest slab
  size_t tailLeft_ = 0;
  uint8_t* last_ = nullptr;  // the newest blob, just before tail_
  size_t live_ = 0;
  size_t waste_ = 0;
  std::vector<uint8_t> scratch_;
};

}  // namespace zev
