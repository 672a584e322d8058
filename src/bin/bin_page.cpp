/*
 * Builds the bin page's controls at fixed twip positions, wires their signals to the handlers, and
 * keeps the bin totals, the number of writes and the removal of items. Each handler body runs
 * inside guarded, so a RuntimeError becomes a message box and does not escape. A removal or clear
 * sets a bit in busy_ through a BusyScope for its duration and is refused while a run, add,
 * removal or deletion holds the bin. The mouse-up handler and ClearBin call runHeld only after
 * their guarded body has returned, so their busy bit is already cleared. TotalBytes only records
 * that totals are due while passing_ is set.
 */
#include "bin/bin_page.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "bin/bin_page_impl.h"
#include "bin/grid_rows.h"
#include "controls/flex_grid.h"
#include "controls/label.h"
#include "controls/progress_bar.h"
#include "controls/spin_scroll_bar.h"
#include "controls/twips.h"
#include "engine/mod_shred.h"
#include "engine/recursive_search.h"
#include "platform/dialogs.h"
#include "platform/native_path.h"
#include "platform/numbers.h"
#include "platform/runtime.h"

namespace zev {

namespace {
// Places an unnamed label, left-aligned and vertically centred unless told otherwise, in the same
// units as the twips::setGeometry calls.
QLabel* label(QWidget* parent, const QString& text, double l, double t, double w, double h,
              Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
  return placeLabel(parent, nullptr, text, l, t, w, h, align);
}
}  // namespace

// Every control is created here with its object name; the grid columns are set up later, by
// InitGrids.
BinPage::BinPage(Runtime& rt, BinHost& host, QWidget* parent) : QFrame(parent), rt_(rt), host_(host) {
  setObjectName(QStringLiteral("picPage1"));
  setFrameStyle(QFrame::Box | QFrame::Plain);

  fgFiles = new FlexGrid(this, 2, 7);
  fgFiles->setObjectName(QStringLiteral("fgFiles"));
  twips::setGeometry(fgFiles, 120, 120, 10455, 3180);

  txtAddFile = new QLineEdit(this);
  txtAddFile->setObjectName(QStringLiteral("txtAddFile"));
  txtAddFile->setReadOnly(true);
  txtAddFile->setFrame(false);
  twips::setGeometry(txtAddFile, 120, 3330, 10455, 285);
  // Stays hidden except while removeCurrentItem walks fgFilesALL, when it shows which file is
  // being removed.
  txtAddFile->setVisible(false);

  // Number of writes.
  vsNo_file = new SpinScrollBar(this);
  vsNo_file->setObjectName(QStringLiteral("vsNo_file"));
  twips::setGeometry(vsNo_file, 255, 3870, 255, 315);
  // The number of writes starts at 1, so the first totals count each file once.
  txtNo_file = new QLineEdit(QStringLiteral("1"), this);
  txtNo_file->setObjectName(QStringLiteral("txtNo_file"));
  QFont bold(QStringLiteral("Arial"));
  bold.setPointSizeF(8.25);
  bold.setBold(true);
  txtNo_file->setFont(bold);
  twips::setGeometry(txtNo_file, 480, 3870, 555, 315);
  lblNoCaption = label(this, QStringLiteral("Number of writes."), 1095, 3870, 1800, 315);

  chk_RemFiles = new QCheckBox(QStringLiteral("Remove files after shredding."), this);
  chk_RemFiles->setObjectName(QStringLiteral("chk_RemFiles"));
  twips::setGeometry(chk_RemFiles, 255, 4290, 3300, 285);

  // Totals block: captions, then the files and bytes columns.
  const double capL = 3840, filesL = 5640, bytesL = 7140, colW = 1440, rowH = 240;
  // The totals form a table: the captions start at 3840, the right-aligned files column at 5640
  // (1440 wide), and the bytes column at 7140 (3300 wide). Each row is 240 high, starting at 3630.
  lblFilesHeading =
      label(this, QStringLiteral("Files"), filesL, 3390, colW, rowH, Qt::AlignRight | Qt::AlignVCenter);
  lblBytesHeading =
      label(this, QStringLiteral("Bytes"), bytesL, 3390, 3300, rowH, Qt::AlignRight | Qt::AlignVCenter);
  lblTotalCaption = label(this, QStringLiteral("Total To Shred:"), capL, 3630, 1800, rowH);
  lblSoFarCaption = label(this, QStringLiteral("Shredded So Far:"), capL, 3870, 1800, rowH);
  lblLeftCaption = label(this, QStringLiteral("Left To Shred:"), capL, 4110, 1800, rowH);
  lblPercentCaption = label(this, QStringLiteral("Percent Complete:"), capL, 4350, 1800, rowH);
  auto num = [&](const char* name, const QString& text, double l, double t, double w) {
    QLabel* lb = label(this, text, l, t, w, rowH, Qt::AlignRight | Qt::AlignVCenter);
    lb->setObjectName(QString::fromLatin1(name));
    return lb;
  };
  lblTotalFiles_file = num("lblTotalFiles_file", QStringLiteral("0"), filesL, 3630, colW);
  lblTotal_file = num("lblTotal_file", QStringLiteral("0"), bytesL, 3630, 3300);
  lblBytesFiles_file = num("lblBytesFiles_file", QStringLiteral("0"), filesL, 3870, colW);
  lblBytes_file = num("lblBytes_file", QStringLiteral("0"), bytesL, 3870, 3300);
  lblFreeFiles_file = num("lblFreeFiles_file", QStringLiteral("0"), filesL, 4110, colW);
  lblFree_file = num("lblFree_file", QStringLiteral("0"), bytesL, 4110, 3300);
  lblPercent_file = num("lblPercent_file", QStringLiteral("0.00%"), filesL, 4350, colW);

  // Buttons.
  auto button = [&](const char* name, const QString& text, double l, double t, double w, double h) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(QString::fromLatin1(name));
    twips::setGeometry(b, l, t, w, h);
    return b;
  };
  cmdBack_file = button("cmdBack_file", QStringLiteral("<  Back"), 255, 4710, 1215, 375);
  cmd_Show = button("cmd_Show", QStringLiteral(">"), 1560, 4710, 375, 375);
  cmd_Show->setToolTip(QStringLiteral("Show/Hide Shreding window."));
  cmd_DELall = button("cmd_DELall", QStringLiteral("DELETE ALL"), 7830, 4710, 1335, 375);
  // Disabled until a run ends without removing its files, when runFinished enables it.
  cmd_DELall->setEnabled(false);
  cmdShred_file = button("cmdShred_file", QStringLiteral("Shred"), 9240, 4710, 1335, 375);

  // The lower viewing part, seen when the page is expanded.
  pbShred_file = new ProgressBar(this);
  pbShred_file->setObjectName(QStringLiteral("pbShred_file"));
  twips::setGeometry(pbShred_file, 120, 5400, 10455, 255);
  pbFile = new ProgressBar(this);
  pbFile->setObjectName(QStringLiteral("pbFile"));
  twips::setGeometry(pbFile, 120, 5730, 10455, 150);
  // The flat list ends at 6000 + 4035 = 10035 twips, which is inside the expanded page height
  // mainwin::kPageExpanded (10155).
  fgFilesALL = new FlexGrid(this, 2, 7);
  fgFilesALL->setObjectName(QStringLiteral("fgFilesALL"));
  twips::setGeometry(fgFilesALL, 120, 6000, 10455, 4035);

  // The engine sees this page only through its ShredView base. It is built after every control
  // that the view's methods read.
  shred_ = std::make_unique<ModShred>(rt_, static_cast<ShredView&>(*this));
  search_ = std::make_unique<ModRecursiveSearch>(rt_);
  CollapseWindow = [this] { collapseMainWindow(); };

  connect(cmdShred_file, &QPushButton::clicked, this, &BinPage::cmdShred_file_Click);
  connect(cmd_DELall, &QPushButton::clicked, this, &BinPage::cmd_DELall_Click);
  connect(txtNo_file, &QLineEdit::textChanged, this, &BinPage::txtNo_file_Change);
  connect(vsNo_file, &SpinScrollBar::Change, this, &BinPage::vsNo_file_Change);
  connect(vsNo_file, &SpinScrollBar::GotFocus, this, &BinPage::vsNo_file_GotFocus);
  connect(fgFiles, &FlexGrid::OLEDragDrop, this, &BinPage::fgFiles_OLEDragDrop);
  connect(fgFiles, &FlexGrid::MouseDown, this, &BinPage::fgFiles_MouseDown);
  connect(fgFiles, &FlexGrid::MouseMove, this, &BinPage::fgFiles_MouseMove);
  connect(fgFiles, &FlexGrid::MouseUp, this, &BinPage::fgFiles_MouseUp);
}

BinPage::~BinPage() = default;

// After this call, each grid has at least col::Count columns and the trailing-row marker in row 1.
void BinPage::InitGrids() {
  setUpBinGrid(*fgFiles, binGridFormat());
  setUpBinGrid(*fgFilesALL, fileListGridFormat());
}

void BinPage::report(const RuntimeError& e) {
  rt_.dialogs().msgBox(threeLineMessage(e));
}

// ---- Bin totals ----

void BinPage::TotalBytes() {
  // While the writes run, the counters belong to the run: the totals follow at its end.
  if (passing_) {
    totalsDue_ = true;
    return;
  }
  totalsDue_ = false;
  // Row 0 is the header and the last row is the empty trailing row. For example, when rows() is 5,
  // the items are rows 1 to 3.
  double total = 0;
  for (int64_t r = 1; r <= fgFiles->rows() - 2; ++r)
    total += num::leadingNumber(fgFiles->textMatrix(r, col::SizeBytes));
  double writes = num::leadingNumber(txtNo_file->text());
  // The file total counts every write of every listed file. For example, 4 rows in fgFilesALL and
  // 3 writes show 12.
  lblTotalFiles_file->setText(num::numberText(double(fgFilesALL->rows() - 2) * writes));
  lblBytesFiles_file->setText(QStringLiteral("0"));
  lblFreeFiles_file->setText(QStringLiteral("0"));
  writes = num::leadingNumber(txtNo_file->text());
  // The byte total is the sum of the SizeBytes cells times the writes. For example, 1000 + 500
  // bytes with 2 writes show 3000.
  lblTotal_file->setText(num::numberText(writes * total));
  lblBytes_file->setText(QStringLiteral("0"));
  lblFree_file->setText(QStringLiteral("0"));
  lblPercent_file->setText(QStringLiteral("0.00%"));
  // The bar is left full after a reset.
  pbShred_file->setValue(pbShred_file->max());
  // The Shred button and the host follow whether any item row lies above the trailing row.
  const bool hasItems = fgFiles->rows() > 2;
  cmdShred_file->setEnabled(hasItems);
  host_.binStateChanged(hasItems);
}

// ---- Number of writes ----

namespace {
// The scroll bar's value for a number, or 0 when the bar cannot take it.
int spinValueFor(double number) {
  // Rounds half to even, so 2.5 gives 2 and 3.5 gives 4. A result outside 1 to 10000 (for example
  // 0.4 rounding to 0) returns 0, and callers then leave the bar alone.
  const double v = num::roundHalfEven(number);
  return v >= 1 && v <= 10000 ? static_cast<int>(v) : 0;
}
}  // namespace

void BinPage::txtNo_file_Change() {
  guarded([this] {
    // Setting the text can fire this handler again; the second pass sees 10000 and does not clamp.
    if (num::leadingNumber(txtNo_file->text()) > 10000) txtNo_file->setText(QStringLiteral("10000"));
    // An empty field is left empty, and the bar keeps its value.
    if (txtNo_file->text().isEmpty()) return;
    // A number below 1 stays as typed; the run refuses it when it starts.
    if (const int v = spinValueFor(num::leadingNumber(txtNo_file->text()))) vsNo_file->setValue(v);
  });
}

void BinPage::vsNo_file_Change() {
  guarded([this] {
    // The text follows the bar, and the totals are recomputed with the new number of writes.
    txtNo_file->setText(QString::number(vsNo_file->Value()));
    TotalBytes();
  });
}

void BinPage::vsNo_file_GotFocus() {
  guarded([this] {
    double strict = 0;
    try {
      // strictNumber throws on text that is not wholly a number; leadingNumber, used elsewhere,
      // reads only its numeric start.
      strict = num::strictNumber(txtNo_file->text());
    } catch (const RuntimeError&) {
      return;  // empty or not a number: nothing to compare with the lower bound
    }
    if (vsNo_file->Max() > strict) txtNo_file->setText(QString::number(vsNo_file->Max()));
    if (const int v = spinValueFor(num::leadingNumber(txtNo_file->text()))) vsNo_file->setValue(v);
  });
}

// ---- Removing and clearing bin items ----

void BinPage::fgFiles_MouseDown(int, int, float, float) {
  guarded([this] { fgFiles->setRowSel(fgFiles->row()); });
}

void BinPage::fgFiles_MouseMove(int, int, float, float) {
  guarded([this] {
    // mouseRow() above 0 excludes the header row. The whole row under the pointer, from column 1
    // to the last column, becomes the selection.
    const int64_t m = fgFiles->mouseRow();
    if (m > 0 && m != fgFiles->row()) {
      fgFiles->setRow(m);
      fgFiles->setRowSel(m);
      fgFiles->setCol(1);
      fgFiles->setColSel(fgFiles->cols() - 1);
    }
  });
}

void BinPage::removeCurrentItem(int button) {
  // Only button 2 removes an item; other buttons still reach TotalBytes through the mouse-up
  // handler only if they pass this check, so they do nothing.
  if (button != 2) return;
  // One removal at a time, and none while a run, an add or a deletion works on the lists.
  if (busy_ & (kRun | kAdd | kRemove | kDelete)) return;
  BusyScope removing(*this, kRemove);
  const int64_t r = fgFiles->row();
  const QString path = fgFiles->textMatrix(r, col::Path);
  // The trailing row holds no item; clicking it removes nothing, but the totals are still
  // recomputed below.
  if (fgFiles->textMatrix(r, col::Marker) != trailingMarker()) {
    txtAddFile->setVisible(true);
    fgFilesALL->setVisibleProp(false);
    // Lets the hidden list and the shown text repaint before the walk.
    rt_.doEvents();
    // Walks from the last file row up, so removing row i does not shift the rows still to be
    // checked. It removes every file whose root folder or own path is the item's path.
    for (int64_t i = fgFilesALL->rows() - 2; i >= 1; --i) {
      if (fgFilesALL->textMatrix(i, col::RootFolder) == path ||
          fgFilesALL->textMatrix(i, col::Path) == path) {
        txtAddFile->setText(QStringLiteral("Removing file... ") +
                            displayText(fgFilesALL->textMatrix(i, col::Path)));
        fgFilesALL->removeItem(i);
        rt_.doEvents();
      }
    }
    fgFilesALL->setVisibleProp(true);
    txtAddFile->setVisible(false);
    // The bin row goes last, after every file that came from it.
    fgFiles->removeItem(r);
  }
  TotalBytes();
}

void BinPage::fgFiles_MouseUp(int button, int, float, float) {
  guarded([&] { removeCurrentItem(button); });
  // Runs after guarded has returned, when the BusyScope of the removal has cleared kRemove.
  runHeld();
}

void BinPage::ClearBin() {
  guarded([this] {
    // Refused while a run or an add walks the lists (and while another removal is under way).
    if (busy_ & (kRun | kAdd | kRemove | kClear | kDelete)) return;
    BusyScope clearing(*this, kClear);
    // The count is taken once. Walking from the last item up keeps the lower row numbers valid, so
    // three items are removed as rows 3, 2, 1. kClear is not in removeCurrentItem's refusal mask,
    // so each removal goes ahead.
    const int64_t n = fgFiles->rows() - 2;
    for (int64_t r = n; r >= 1; --r) {
      fgFiles->setRow(r);
      fgFiles->setRowSel(r);
      removeCurrentItem(2);
    }
  });
  runHeld();
}

}  // namespace zev
