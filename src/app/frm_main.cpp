#include "app/frm_main.h"

#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include "app/app_context.h"
#include "bin/bin_page.h"
#include "engine/grid_rows.h"
#include "freespace/free_space_page.h"
#include "platform/flex_grid.h"
#include "platform/progress_bar.h"
#include "platform/twips.h"

namespace zev {

namespace {
constexpr double kWidth = 10695;
constexpr double kCollapsed = 5715;
constexpr double kExpanded = 10630;
constexpr double kPageTop = 480;
constexpr double kPageHeight = 5295;
constexpr double kPageExpanded = 10155;

QFont makeFont(const char* family, double pt, bool bold = false) {
  QFont f(QString::fromLatin1(family));
  f.setPointSizeF(pt);
  f.setBold(bold);
  return f;
}

QLabel* wrapLabel(QWidget* parent, const char* name, const QString& text, double l, double t, double w, double h) {
  auto* lb = new QLabel(text, parent);
  lb->setObjectName(QString::fromLatin1(name));
  lb->setWordWrap(true);
  lb->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  twips::setGeometry(lb, l, t, w, h);
  return lb;
}
}  // namespace

FrmMain::FrmMain(AppContext& ctx) : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), ctx_(ctx) {
  setObjectName(QStringLiteral("frmMain"));
  setAttribute(Qt::WA_DeleteOnClose, false);
  // The windows were laid out for an 8-point interface font.
  QFont small = font();
  small.setPointSizeF(8);
  setFont(small);
  twips::setGeometry(this, 0, 0, kWidth, kCollapsed);

  // Painted title bar.
  imgTitlebar = new QLabel(this);
  imgTitlebar->setObjectName(QStringLiteral("imgTitlebar"));
  imgTitlebar->setAutoFillBackground(true);
  imgTitlebar->setStyleSheet(QStringLiteral(
      "background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #3a5f8f, stop:1 #1d3557);"));
  twips::setGeometry(imgTitlebar, 0, 0, kWidth, kPageTop);
  lbl_Caption = new QLabel(this);
  lbl_Caption->setObjectName(QStringLiteral("lbl_Caption"));
  lbl_Caption->setFont(makeFont("Arial", 9.75, true));
  lbl_Caption->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
  twips::setGeometry(lbl_Caption, 120, 90, 6000, 300);

  // Start page.
  auto* start = new QFrame(this);
  start->setObjectName(QStringLiteral("picPage0"));
  start->setFrameStyle(QFrame::Box | QFrame::Plain);
  picPage[0] = start;
  Label1 = wrapLabel(start, "Label1", QStringLiteral("Welcome to ZEV Radazivi"), 240, 120, 10200, 450);
  Label1->setFont(makeFont("Trebuchet MS", 14.25, true));
  optFile = new QRadioButton(QStringLiteral("Shred Files and Folders"), start);
  optFile->setObjectName(QStringLiteral("optFile"));
  optFile->setFont(makeFont("Trebuchet MS", 9.75, true));
  optFile->setChecked(true);
  twips::setGeometry(optFile, 480, 690, 5000, 330);
  Label9 = wrapLabel(start, "Label9",
                     QStringLiteral("Completely and securely shred and remove files, folders and subfolders of your "
                                    "choice.  Data you select can NOT be recovered in any way."),
                     840, 1020, 9600, 480);
  optSpace = new QRadioButton(QStringLiteral("Shred Free Disk Space"), start);
  optSpace->setObjectName(QStringLiteral("optSpace"));
  optSpace->setFont(makeFont("Trebuchet MS", 9.75, true));
  twips::setGeometry(optSpace, 480, 1590, 5000, 330);
  Label8 = wrapLabel(start, "Label8",
                     QStringLiteral("Fill all free space on selected drive with zeros.  This option will NOT effect "
                                    "any of your existing files or folders."),
                     840, 1920, 9600, 480);
  Label2 = wrapLabel(
      start, "Label2",
      QStringLiteral("  ZEV Radazivi is a powerful utility used to securely delete any file, folder or free space "
                     "on your hard drive.  It exceeds the Department of Defense standard by writing zeros over "
                     "existing data up to 10,000 times.  Once this data has been shredded, it can never be "
                     "recovered.  There is no way of putting files back together when they have been written to "
                     "several times with zeros.  Please make sure that you no longer need the data you select to "
                     "have destroyed."),
      240, 2580, 10200, 1920);
  cmdNext1 = new QPushButton(QStringLiteral("Next  >"), start);
  cmdNext1->setObjectName(QStringLiteral("cmdNext1"));
  twips::setGeometry(cmdNext1, 9240, 4710, 1335, 375);
  lblAbout = new QLabel(QStringLiteral("About..."), start);
  lblAbout->setObjectName(QStringLiteral("lblAbout"));
  lblAbout->setFont(makeFont("Arial", 8.25));
  lblAbout->setStyleSheet(QStringLiteral("color: #0000c0;"));
  twips::setGeometry(lblAbout, 255, 4800, 900, 255);

  bin_ = new BinPage(ctx_, this);
  freeSpace_ = new FreeSpacePage(ctx_, this);
  picPage[1] = bin_;
  picPage[2] = freeSpace_;
  for (QWidget* p : picPage) twips::setGeometry(p, 0, kPageTop, kWidth, kPageHeight);

  bin_->CollapseWindow = [this] { CollapseWindow(); };
  connect(cmdNext1, &QPushButton::clicked, this, &FrmMain::cmdNext1_Click);
  connect(bin_->cmdBack_file, &QPushButton::clicked, this, &FrmMain::cmdBack_file_Click);
  connect(bin_->cmd_Show, &QPushButton::clicked, this, &FrmMain::cmd_Show_Click);
  connect(freeSpace_->cmdBackFS, &QPushButton::clicked, this, &FrmMain::cmdBackFS_Click);
}

FrmMain::~FrmMain() = default;

void FrmMain::Form_Load() {
  ctx_.doEvents();
  ctx_.doEvents();
  InitGrids();
  freeSpace_->LoadDrives();
  twips::setHeight(this, kCollapsed);
  twips::setWidth(this, kWidth);
  twips::setLeft(this, twips::screenWidth() / 2 - twips::width(this) / 2);
  twips::setTop(this, twips::screenHeight() / 8);
  setCaption(QStringLiteral("ZEV Radazivi v%1.%2.%3")
                 .arg(Runtime::versionMajor())
                 .arg(Runtime::versionMinor())
                 .arg(Runtime::versionRevision()));
  lbl_Caption->setText(Caption());
  for (QWidget* p : picPage) {
    twips::setGeometry(p, 0, kPageTop, twips::width(p), kPageHeight);
    p->setVisible(false);
  }
  picPage[0]->setVisible(true);
  bin_->fgFiles->setOLEDropMode(1);
  freeSpace_->pbShred->setValue(freeSpace_->pbShred->max());
  bin_->pbShred_file->setValue(bin_->pbShred_file->max());
  ctx_.ZEVContextMenu();
}

void FrmMain::InitGrids() {
  freeSpace_->InitDriveGrid();

  setUpBinGrid(*bin_->fgFiles, binGridFormat());
  setUpBinGrid(*bin_->fgFilesALL, fileListGridFormat());
}

void FrmMain::cmdNext1_Click() {
  picPage[0]->setVisible(false);
  if (optFile->isChecked()) picPage[1]->setVisible(true);
  if (optSpace->isChecked()) picPage[2]->setVisible(true);
}

void FrmMain::cmdBack_file_Click() {
  picPage[1]->setVisible(false);
  picPage[0]->setVisible(true);
  CollapseWindow();
}

void FrmMain::cmdBackFS_Click() {
  picPage[2]->setVisible(false);
  picPage[0]->setVisible(true);
}

void FrmMain::cmd_Show_Click() {
  if (bin_->cmd_Show->text() == QLatin1String(">")) {
    twips::setHeight(picPage[1], kPageExpanded);
    twips::setHeight(this, kExpanded);
    bin_->cmd_Show->setText(QStringLiteral("<"));
  } else {
    twips::setHeight(this, kCollapsed);
    twips::setHeight(picPage[1], kPageHeight);
    bin_->cmd_Show->setText(QStringLiteral(">"));
  }
}

void FrmMain::CollapseWindow() {
  // A minimised window keeps its size; it is restored at the size it had.
  if (isMinimized()) return;
  twips::setHeight(this, kCollapsed);
}

}  // namespace zev
