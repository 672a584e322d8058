#pragma once
// The grid control: rows of text cells with a fixed header row, shown by a
// QTableView over a compact table model so that a million rows stay fast and small.
// Only the operations below exist; indices count from 0 and row 0 is the header.
#include <QAbstractTableModel>
#include <QPixmap>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <vector>

class QDropEvent;
class QMimeData;
class QTableView;

namespace zev {

class GridModel;

// The data of a drop (on a grid or a picture): the dropped items' local paths (pathText form).
class DropData {
 public:
  DropData() = default;
  explicit DropData(QStringList files) : hasFiles_(true), files_(std::move(files)) {}
  // The local files of dropped data, in the drop's order; none when it holds no file.
  static DropData fromMime(const QMimeData* mime);
  bool hasFiles() const { return hasFiles_; }
  // The file list; RuntimeError 461 when the data holds none.
  const QStringList& files() const;

 private:
  bool hasFiles_ = false;
  QStringList files_;
};

// Answers a drag entering, moving over or dropping on a target that only reads what
// is dropped: Copy from the first answer on (Link where the source offers no Copy),
// so that the source never takes the drop for a move and deletes what it dropped. A
// source that offers neither is refused. True when the event was accepted.
bool acceptDropAsCopy(QDropEvent* event);

// Mouse buttons as the grid events report them: 1 left, 2 right, 4 middle (or'ed);
// shift state: 1 shift, 2 ctrl, 4 alt; X and Y in twips from the grid's top left.
//
// While the grid is hidden its model is detached from the view, so bulk work costs
// no view work; Row/Col/RowSel/ColSel/TopRow are plain state, carried to the view
// once per pass of the event loop while it is shown.
class FlexGrid : public QWidget {
  Q_OBJECT
 public:
  explicit FlexGrid(QWidget* parent = nullptr, int rows = 2, int cols = 7);
  ~FlexGrid() override;

  // "<" / ">" per "|" segment sets alignment; the rest of the segment is the header text.
  void setFormatString(const QString& format);

  int64_t rows() const;
  void setRows(int64_t n);  // grows with empty rows at the bottom or cuts rows off
  int cols() const;
  void setCols(int n);

  // Setting Row or Col collapses the selection to the current cell; set RowSel and
  // ColSel after them to select a range. All four raise 381 outside the grid.
  int64_t row() const { return row_; }
  void setRow(int64_t r);
  int col() const { return col_; }
  void setCol(int c);
  int64_t rowSel() const { return rowSel_; }
  void setRowSel(int64_t r);
  int colSel() const { return colSel_; }
  void setColSel(int c);
  int64_t topRow() const { return topRow_; }  // follows the user's scrolling while shown
  void setTopRow(int64_t r);                  // scrolls as far as the grid can

  void setRowHeightMin(int twips);
  int rowHeightMin() const { return rowHeightMinTwips_; }
  // 0 hides the column; its cells keep their text. -1 is the default width.
  void setColWidth(int col, int twips);
  int colWidth(int col) const;

  // Any cell; RuntimeError 381 outside the grid. The current cell stays.
  QString textMatrix(int64_t r, int c) const;
  void setTextMatrix(int64_t r, int c, const QString& text);

  // Picture of the current cell (Row, Col).
  void setCellPicture(const QPixmap& picture);
  QPixmap cellPicture(int64_t r, int c) const;

  // The row goes, the rows below move up.
  void removeItem(int64_t r);

  // Row under the mouse pointer (-1 when it is over no row).
  int64_t mouseRow() const { return mouseRow_; }

  // The control's own Visible property (a hidden or disabled grid keeps taking every operation).
  void setVisibleProp(bool v) { setVisible(v); }
  bool visibleProp() const { return !isHidden(); }

  void setOLEDropMode(int mode);
  int oleDropMode() const { return oleDropMode_; }

  QTableView* view() const { return view_; }
  GridModel* model() const { return model_.get(); }
  // Whether the view currently shows the model (only while the grid is shown).
  bool viewAttached() const { return attached_; }

 Q_SIGNALS:
  void MouseDown(int button, int shift, float x, float y);
  void MouseMove(int button, int shift, float x, float y);
  void MouseUp(int button, int shift, float x, float y);
  void OLEDragDrop(const zev::DropData& data);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;

 private:
  void syncView();
  void scheduleSync();
  void attachModel();
  void detachModel();
  void applyColumn(int c);
  void applyRowHeight();
  void clampState();
  void checkRow(int64_t r) const;
  void checkCol(int c) const;
  void mouseEvent(QObject* watched, QEvent* event, bool overHeader);
  bool dropEvent(QEvent* event);

  std::unique_ptr<GridModel> model_;
  QTableView* view_ = nullptr;
  int64_t row_ = 1, rowSel_ = 1, topRow_ = 1, mouseRow_ = -1;
  int col_ = 0, colSel_ = 0;
  int rowHeightMinTwips_ = 0;
  std::vector<int> colWidthTwips_;
  int oleDropMode_ = 0;
  bool attached_ = false;
  bool syncPending_ = false;
  bool syncing_ = false;  // view changes made by the grid itself, not by the user
  bool selDirty_ = true;  // current cell or selection not yet shown
  bool topDirty_ = true;  // TopRow not yet shown
};

}  // namespace zev
