#pragma once
// The table behind FlexGrid. A row costs one pointer plus one heap blob holding its
// cells; pictures live once in a shared table and cells refer to them by a 16-bit
// index, so a list of a million files stays in the size of its texts.
//
// Grid rows count from 0 and row 0 is the fixed header row; the item model shows
// grid row r + 1 as model row r and the header row as the horizontal header.
#include <QAbstractTableModel>
#include <QHash>
#include <QMetaMethod>
#include <QPixmap>
#include <QString>
#include <cstdint>
#include <vector>

#include "controls/grid_row_store.h"

namespace zev {

// The source the grid's errors name.
const QString& gridErrorSource();

// Pictures shared by the cells: interned by the pixmap's cache key (and by content
// when a new pixmap shows a picture already held), reference-counted so that removing
// rows frees them again. Index 0 is "no picture"; more than 65535 different pictures
// at once raise 380.
class PictureTable {
 public:
  uint16_t acquire(const QPixmap& pixmap);  // 0 for a null pixmap
  void release(uint16_t index);
  QPixmap pixmap(uint16_t index) const;
  int live() const { return live_; }

 private:
  struct Entry {
    QPixmap pixmap;
    qint64 key = 0;
    size_t hash = 0;
    uint32_t refs = 0;
  };
  void rebuildKeys();

  std::vector<Entry> entries_{1};
  std::vector<uint16_t> free_;
  QHash<qint64, uint16_t> byKey_;           // cache keys seen, to their entry
  QMultiHash<size_t, uint16_t> byContent_;  // image hash to entries
  int live_ = 0;
};

class GridModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  GridModel(int64_t rows, int cols, QObject* parent = nullptr);
  ~GridModel() override;

  int64_t gridRows() const { return static_cast<int64_t>(rows_.size()); }
  int gridCols() const { return cols_; }
  void setGridRows(int64_t n);
  void setGridCols(int n);
  // Appends one empty row at the bottom.
  void appendRow();
  void removeGridRow(int64_t r);

  QString text(int64_t r, int c) const { return rows_.text(size_t(r), c); }
  void setText(int64_t r, int c, const QString& text);
  QPixmap picture(int64_t r, int c) const;
  void setPicture(int64_t r, int c, const QPixmap& pixmap);

  void setRightAligned(int c, bool right);

  // Bytes of the rows' contents and bytes held for them (benchmarks).
  size_t rowBytes() const { return rows_.liveBytes(); }
  size_t heldBytes() const { return rows_.heldBytes() + rows_.size() * sizeof(void*); }
  int livePictures() const { return pictures_.live(); }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  static const QMetaMethod& dataChangedSignal();
  void connectNotify(const QMetaMethod& signal) override;
  void disconnectNotify(const QMetaMethod& signal) override;
  QVariant alignment(int c) const;
  void releaseRow(size_t r);

  RowStore rows_;
  int cols_;
  std::vector<bool> right_;
  int dataListeners_ = 0;  // connections to dataChanged
  PictureTable pictures_;
};

}  // namespace zev
