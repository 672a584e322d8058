/*
 * Builds the frameless main window and carries its page flow. A drawn title bar sits above three
 * pages that share one place: the start page, the bin page and the free-space page. Only
 * visibility decides which page shows. Next shows the page picked by the radio buttons, and the
 * back buttons return to the start page. Form_Load must run before use: it sets up the grids and
 * drives, sizes and places the window, switches on the context-menu entry and starts both timers.
 * A close goes through Form_Unload. While gExiting is set the close goes ahead; otherwise the
 * window hides and the desktop window takes its place.
 */
#include "app/frm_main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "app/app_context.h"
#include "app/frm_about.h"
#include "bin/bin_host.h"
#include "bin/bin_page.h"
#include "controls/flex_grid.h"
#include "controls/image_control.h"
#include "controls/label.h"
#include "controls/progress_bar.h"
#include "controls/twips.h"
#include "controls/window_drag.h"
#include "freespace/free_space_page.h"

namespace zev {

namespace {
// Width of the window, of the title bar and of every page, in the units the twips helpers take.
constexpr double kWidth = 10695;
constexpr double kCollapsed = mainwin::kCollapsed;
constexpr double kExpanded = mainwin::kExpanded;
// Height of the drawn title bar; the pages start right below it.
constexpr double kPageTop = 480;
// Page height while the window is collapsed; cmd_Show_Click switches the bin page between this and
// kPageExpanded.
constexpr double kPageHeight = 5295;
constexpr double kPageExpanded = mainwin::kPageExpanded;

QFont makeFont(const char* family, double pt, bool bold = false) {
  QFont f(QString::fromLatin1(family));
  f.setPointSizeF(pt);
  f.setBold(bold);
  return f;
}

// The title bar: a blue band when the program is in the foreground, grey when not.
QPixmap titlePicture(QSize size, bool active) {
  // expandedTo makes the pixmap at least 1 by 1, so the painter never gets an empty pixmap.
  QPixmap pm(size.expandedTo(QSize(1, 1)));
  QPainter p(&pm);
  // The vertical gradient runs from a lighter top to a darker bottom, and a one-pixel line along
  // the top edge gives a highlight.
  QLinearGradient g(0, 0, 0, pm.height());
  g.setColorAt(0, active ? QColor(0x3a, 0x5f, 0x8f) : QColor(0x8c, 0x94, 0x9e));
  g.setColorAt(1, active ? QColor(0x1d, 0x35, 0x57) : QColor(0x5a, 0x61, 0x6a));
  p.fillRect(pm.rect(), g);
  p.setPen(active ? QColor(0x6d, 0x8f, 0xbf) : QColor(0xa8, 0xae, 0xb6));
  p.drawLine(0, 0, pm.width() - 1, 0);
  return pm;
}

// A title-bar button: near black normally, blue under the mouse.
QPixmap buttonPicture(QSize size, bool hover) {
  QPixmap pm(size.expandedTo(QSize(1, 1)));
  // The transparent fill lets the title bar show through the rounded corners.
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 0, pm.height());
  g.setColorAt(0, hover ? QColor(0x4a, 0x90, 0xe2) : QColor(0x3c, 0x3c, 0x3c));
  g.setColorAt(1, hover ? QColor(0x1f, 0x5f, 0xb0) : QColor(0x10, 0x10, 0x10));
  p.setBrush(g);
  p.setPen(hover ? QColor(0xa0, 0xc8, 0xff) : QColor(0x70, 0x70, 0x70));
  // The half-pixel inset puts the one-pixel pen on pixel centres, so the border is not clipped at
  // the edges.
  p.drawRoundedRect(QRectF(pm.rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
  return pm;
}

QLabel* wrapLabel(QWidget* parent, const char* name, const QString& text, double l, double t, double w,
                  double h) {
  QLabel* lb = placeLabel(parent, name, text, l, t, w, h, Qt::AlignLeft | Qt::AlignTop);
  lb->setWordWrap(true);
  return lb;
}
}  // namespace

FrmMain::FrmMain(AppContext& ctx) : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint), ctx_(ctx) {
  setObjectName(QStringLiteral("frmMain"));
  // A close must not delete the window: the context's unique_ptr owns it, and Form_Unload may
  // cancel the close.
  setAttribute(Qt::WA_DeleteOnClose, false);
  // The windows were laid out for an 8-point interface font.
  QFont small = font();
  small.setPointSizeF(8);
  setFont(small);
  twips::setGeometry(this, 0, 0, kWidth, kCollapsed);

  buildTitleBar();

  // Start page.
  auto* start = new QFrame(this);
  start->setObjectName(QStringLiteral("picPage0"));
  start->setFrameStyle(QFrame::Box | QFrame::Plain);
  // The page array order is fixed: 0 is the start page, 1 the bin and 2 free space.
  // cmdNext1_Click, the back buttons and cmd_Show_Click index it by these numbers.
  picPage[0] = start;
  Label1 = wrapLabel(start, "Label1", QStringLiteral("Welcome to ZEV Radazivi"), 240, 120, 10200, 450);
  Label1->setFont(makeFont("Trebuchet MS", 14.25, true));
  optFile = new QRadioButton(QStringLiteral("Shred Files and Folders"), start);
  optFile->setObjectName(QStringLiteral("optFile"));
  optFile->setFont(makeFont("Trebuchet MS", 9.75, true));
  // Both radio buttons share a parent and so are mutually exclusive. With one checked from the
  // start, Next always has a page to show.
  optFile->setChecked(true);
  twips::setGeometry(optFile, 480, 690, 5000, 330);
  Label9 = wrapLabel(
      start, "Label9",
      QStringLiteral("Completely and securely shred and remove files, folders and subfolders of your "
                     "choice.  Data you select can NOT be recovered in any way."),
      840, 1020, 9600, 480);
  optSpace = new QRadioButton(QStringLiteral("Shred Free Disk Space"), start);
  optSpace->setObjectName(QStringLiteral("optSpace"));
  optSpace->setFont(makeFont("Trebuchet MS", 9.75, true));
  twips::setGeometry(optSpace, 480, 1590, 5000, 330);
  Label8 = wrapLabel(
      start, "Label8",
      QStringLiteral("Fill all free space on selected drive with zeros.  This option will NOT effect "
                     "any of your existing files or folders."),
      840, 1920, 9600, 480);
  Label2 = wrapLabel(
      start, "Label2",
      QStringLiteral(
          "  ZEV Radazivi is a powerful utility used to securely delete any file, folder or free space "
          "on your hard drive.  It exceeds the Department of Defense standard by writing zeros over "
          "existing data up to 10,000 times.  Once this data has been shredded, it can never be "
          "recovered.  There is no way of putting files back together when they have been written to "
          "several times with zeros.  Please make sure that you no longer need the data you select to "
          "have destroyed."),
      240, 2580, 10200, 1920);
  cmdNext1 = new QPushButton(QStringLiteral("Next  >"), start);
  cmdNext1->setObjectName(QStringLiteral("cmdNext1"));
  twips::setGeometry(cmdNext1, 9240, 4710, 1335, 375);
  lblAbout = new ImageControl(QStringLiteral("About..."), start);
  lblAbout->setObjectName(QStringLiteral("lblAbout"));
  lblAbout->setFont(makeFont("Arial", 8.25));
  lblAbout->setStyleSheet(QStringLiteral("color: #0000c0;"));
  twips::setGeometry(lblAbout, 255, 4800, 900, 255);

  // The context is passed for two parameters; it derives from Runtime, BinHost and FreeSpaceHost.
  bin_ = new BinPage(ctx_, ctx_, this);
  freeSpace_ = new FreeSpacePage(ctx_, ctx_, this);
  picPage[1] = bin_;
  picPage[2] = freeSpace_;
  // All three pages get the same rectangle below the title bar.
  for (QWidget* p : picPage) twips::setGeometry(p, 0, kPageTop, kWidth, kPageHeight);

  bin_->CollapseWindow = [this] { CollapseWindow(); };
  connect(cmdNext1, &QPushButton::clicked, this, &FrmMain::cmdNext1_Click);
  connect(bin_->cmdBack_file, &QPushButton::clicked, this, &FrmMain::cmdBack_file_Click);
  connect(bin_->cmd_Show, &QPushButton::clicked, this, &FrmMain::cmd_Show_Click);
  connect(freeSpace_->cmdBackFS, &QPushButton::clicked, this, &FrmMain::cmdBackFS_Click);

  lblAbout->setCursor(Qt::PointingHandCursor);
  lblAbout->Click = [this] { lblAbout_Click(); };
  lblAbout->MouseMove = [this](int, int, float, float) { lblAbout_MouseMove(); };
  // Mouse tracking lets moves without a pressed button reach eventFilter, which clears the About
  // link's underline.
  for (QWidget* p : picPage) {
    p->setMouseTracking(true);
    p->installEventFilter(this);
  }

  // Both timers are only created here; Form_Load starts them.
  tmrActive = new QTimer(this);
  tmrActive->setInterval(500);
  connect(tmrActive, &QTimer::timeout, this, &FrmMain::tmrActive_Timer);
  tmr_Wait = new QTimer(this);
  tmr_Wait->setInterval(1000);
  connect(tmr_Wait, &QTimer::timeout, this, &FrmMain::tmr_Wait_Timer);
}

void FrmMain::buildTitleBar() {
  // Both title pictures are drawn once, at the bar's pixel size; tmrActive_Timer only swaps them.
  const QSize bar(twips::toPxX(kWidth), twips::toPxY(kPageTop));
  imgTitlebar_Active = titlePicture(bar, true);
  imgTitlebar_Inactive = titlePicture(bar, false);
  imgTitlebar = new ImageControl(this);
  imgTitlebar->setObjectName(QStringLiteral("imgTitlebar"));
  imgTitlebar->setScaledContents(true);
  // The look follows the foreground state from the first timer tick on.
  imgTitlebar->setPixmap(imgTitlebar_Inactive);
  twips::setGeometry(imgTitlebar, 0, 0, kWidth, kPageTop);
  imgTitlebar->MouseDown = [this](int b, int s, float x, float y) { imgTitlebar_MouseDown(b, s, x, y); };
  imgTitlebar->MouseMove = [this](int b, int s, float x, float y) { imgTitlebar_MouseMove(b, s, x, y); };
  imgTitlebar->MouseUp = [this](int b, int s, float x, float y) { imgTitlebar_MouseUp(b, s, x, y); };

  lbl_Caption = new QLabel(this);
  lbl_Caption->setObjectName(QStringLiteral("lbl_Caption"));
  lbl_Caption->setFont(makeFont("Arial", 9.75, true));
  lbl_Caption->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
  // The caption is part of the bar: a drag may start on it.
  lbl_Caption->setAttribute(Qt::WA_TransparentForMouseEvents);
  twips::setGeometry(lbl_Caption, 120, 90, 6000, 300);

  // The reference fields point at the member pointers and pixmaps, so filling in a Button fills in
  // imgMin, lblMin, imgMinBlack and the rest.
  struct Button {
    ImageControl*& img;
    ImageControl*& lbl;
    QPixmap& normal;
    QPixmap& hover;
    const char* name;
    const char* tip;
    double l, t, w, h;  // image
    const char* glyph;
    const char* family;
    double pt;
    double gl, gt, gw, gh;  // glyph label
    std::function<void()> move, click;
  };
  Button buttons[] = {
      {imgMin, lblMin, imgMinBlack, imgMinBlue, "Min", "Minimize", 9180, 60, 405, 270, "_", "Arial", 14.25,
       9330, -60, 165, 330, [this] { lblMin_MouseMove(); }, [this] { lblMin_Click(); }},
      // A triangle pointing down: the window goes down to the desktop.
      {imgMax, lblMax, imgMaxBlack, imgMaxBlue, "Max", "Minimize to Desktop", 9570, 60, 390, 270, "\u25BC",
       "Arial", 8.25, 9630, 90, 210, 240, [this] { lblMax_MouseMove(); }, [this] { lblMax_Click(); }},
      {imgExit, lblExit, imgExitBlack, imgExitBlue, "Exit", "Close", 9930, 60, 660, 270, "x", "Arial", 14.25,
       10170, 0, 165, 330, [this] { lblExit_MouseMove(); }, [this] { lblExit_Click(); }},
  };
  // The first loop draws each button's normal and hover pictures at that button's own size and
  // creates its image.
  for (Button& b : buttons) {
    const QSize size(twips::toPxX(b.w), twips::toPxY(b.h));
    b.normal = buttonPicture(size, false);
    b.hover = buttonPicture(size, true);
    b.img = new ImageControl(this);
    b.img->setObjectName(QStringLiteral("img") + QLatin1String(b.name));
    b.img->setPixmap(b.normal);
    b.img->setToolTip(QString::fromLatin1(b.tip));
    twips::setGeometry(b.img, b.l, b.t, b.w, b.h);
  }
  // The glyphs lie on top of the pictures.
  for (Button& b : buttons) {
    b.lbl = new ImageControl(QString::fromUtf8(b.glyph), this);
    b.lbl->setObjectName(QStringLiteral("lbl") + QLatin1String(b.name));
    b.lbl->setFont(makeFont(b.family, b.pt, true));
    b.lbl->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    b.lbl->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    b.lbl->setToolTip(QString::fromLatin1(b.tip));
    twips::setGeometry(b.lbl, b.gl, b.gt, b.gw, b.gh);
    // Image and glyph share the handlers, so the button reacts anywhere in its area. The callbacks
    // copy move and click, because buttons is a local array that is gone once this method returns.
    for (ImageControl* c : {b.img, b.lbl}) {
      c->MouseMove = [move = b.move](int, int, float, float) { move(); };
      c->Click = b.click;
    }
  }
}

FrmMain::~FrmMain() = default;

void FrmMain::Form_Load() {
  ctx_.doEvents();
  ctx_.doEvents();
  InitGrids();
  freeSpace_->LoadDrives();
  twips::setHeight(this, kCollapsed);
  twips::setWidth(this, kWidth);
  // Left is centred and top sits at one eighth of the screen height; for example, a 14400-high
  // screen gives a top of 1800.
  twips::setLeft(this, twips::screenWidth() / 2 - twips::width(this) / 2);
  twips::setTop(this, twips::screenHeight() / 8);
  setCaption(QStringLiteral("ZEV Radazivi v%1.%2.%3")
                 .arg(Runtime::versionMajor())
                 .arg(Runtime::versionMinor())
                 .arg(Runtime::versionRevision()));
  // The window is frameless, so the caption is copied onto the drawn title bar's label.
  lbl_Caption->setText(Caption());
  // Every page is reset to the collapsed page height and hidden, and then only the start page is
  // shown.
  for (QWidget* p : picPage) {
    twips::setGeometry(p, 0, kPageTop, twips::width(p), kPageHeight);
    p->setVisible(false);
  }
  picPage[0]->setVisible(true);
  bin_->fgFiles->setOLEDropMode(1);
  // Both progress bars start at their maximum.
  freeSpace_->pbShred->setValue(freeSpace_->pbShred->max());
  bin_->pbShred_file->setValue(bin_->pbShred_file->max());
  ctx_.ZEVContextMenu();
  // The timers start only now, once the title pictures and pages are ready.
  tmrActive->start();
  tmr_Wait->start();
}

void FrmMain::InitGrids() {
  freeSpace_->InitDriveGrid();

  bin_->InitGrids();
}

void FrmMain::cmdNext1_Click() {
  picPage[0]->setVisible(false);
  // Exactly one radio button is checked, so exactly one page becomes visible.
  if (optFile->isChecked()) picPage[1]->setVisible(true);
  if (optSpace->isChecked()) picPage[2]->setVisible(true);
}

void FrmMain::cmdBack_file_Click() {
  picPage[1]->setVisible(false);
  picPage[0]->setVisible(true);
  // Going back from the bin also shrinks the window to its collapsed height.
  CollapseWindow();
}

void FrmMain::cmdBackFS_Click() {
  picPage[2]->setVisible(false);
  picPage[0]->setVisible(true);
}

void FrmMain::cmd_Show_Click() {
  // The button's text carries the state: ">" means collapsed. Expanding grows the bin page first
  // and then the window; collapsing shrinks the window first and then the page.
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

void FrmMain::closeEvent(QCloseEvent* e) {
  // Form_Unload's Cancel flag is turned into ignoring or accepting the close.
  bool cancel = false;
  Form_Unload(cancel);
  if (cancel) {
    e->ignore();
  } else {
    e->accept();
  }
}

void FrmMain::Form_Unload(bool& Cancel) {
  // An exit order set gExiting, so the close goes ahead and the hidden icon window is unloaded
  // with it.
  if (ctx_.g.gExiting) {
    ctx_.unloadIconWindow();
    return;
  }
  // Otherwise the window minimises and events run so the minimise is handled. Then it hides, the
  // desktop window shows, and the close is cancelled, so the program keeps running on the desktop.
  setWindowState(windowState() | Qt::WindowMinimized);
  ctx_.doEvents();
  hide();
  ctx_.showDesktopWindow();
  Cancel = true;
}

bool FrmMain::AppIsActive() const {
  // When appIsActiveHook is set, its answer replaces the active-window check.
  if (appIsActiveHook) return appIsActiveHook();
  // Every window of the program, message boxes included, belongs to this application.
  return QApplication::activeWindow() != nullptr;
}

void FrmMain::tmrActive_Timer() {
  const bool active = AppIsActive();
  // gTitleActiveShown remembers the picture shown, so the picture changes only on a switch between
  // foreground and background, not on every 500 ms tick.
  if (active && !gTitleActiveShown) {
    imgTitlebar->setPixmap(imgTitlebar_Active);
    gTitleActiveShown = true;
  } else if (!active && gTitleActiveShown) {
    imgTitlebar->setPixmap(imgTitlebar_Inactive);
    gTitleActiveShown = false;
  }
}

void FrmMain::tmr_Wait_Timer() {
  // Once a second, pending events are let through.
  ctx_.doEvents();
}

void FrmMain::imgTitlebar_MouseDown(int Button, int, float X, float Y) {
  // The drag state lives in the context and is the same one the drop window uses.
  drag::mouseDown(ctx_.windowDrag, Button, X, Y);
}

void FrmMain::imgTitlebar_MouseMove(int, int, float X, float Y) {
  // A move over the bar itself puts all three buttons back to their normal picture, which ends any
  // hover left from a button.
  imgMin->setPixmap(imgMinBlack);
  imgMax->setPixmap(imgMaxBlack);
  imgExit->setPixmap(imgExitBlack);
  drag::mouseMove(ctx_.windowDrag, this, X, Y);
}

void FrmMain::imgTitlebar_MouseUp(int, int, float, float) {
  drag::mouseUp(ctx_.windowDrag);
}

void FrmMain::lblMin_MouseMove() {
  // A hover turns its own button blue and its neighbour black.
  imgMin->setPixmap(imgMinBlue);
  imgMax->setPixmap(imgMaxBlack);
}

void FrmMain::lblMax_MouseMove() {
  imgMin->setPixmap(imgMinBlack);
  imgMax->setPixmap(imgMaxBlue);
  imgExit->setPixmap(imgExitBlack);
}

void FrmMain::lblExit_MouseMove() {
  imgMax->setPixmap(imgMaxBlack);
  imgExit->setPixmap(imgExitBlue);
}

void FrmMain::lblMin_Click() {
  // The picture is reset before minimising, because no later move may come to clear the hover.
  imgMin->setPixmap(imgMinBlack);
  setWindowState(windowState() | Qt::WindowMinimized);
}

void FrmMain::lblMax_Click() {
  imgMax->setPixmap(imgMaxBlack);
  // This unload request does not set gExiting, so Form_Unload hides the window and shows the
  // desktop window instead of closing.
  ctx_.unloadMain();
}

void FrmMain::lblExit_Click() {
  imgExit->setPixmap(imgExitBlack);
  // During a run its own question comes first; the order follows once the run has stopped.
  ctx_.requestExit([this] {
    ctx_.unloadAbout();
    // gExiting is set before the remaining windows and the main window are unloaded, so the main
    // window's unload takes the closing branch.
    ctx_.g.gExiting = true;
    ctx_.unloadContextMenu();
    ctx_.unloadDesktopWindow();
    ctx_.unloadShredderMenu();
    ctx_.unloadPopupMenu();
    ctx_.unloadMain();
  });
}

void FrmMain::lblAbout_Click() {
  // frmAbout creates the window only on first use. Show, raise and activate bring an already open
  // one back to the front.
  FrmAbout& about = ctx_.frmAbout();
  about.show();
  about.raise();
  about.activateWindow();
}

void FrmMain::lblAbout_MouseMove() {
  QFont f = lblAbout->font();
  f.setUnderline(true);
  lblAbout->setFont(f);
}

// The page index is not used: a move over any page background removes the underline.
void FrmMain::picPage_MouseMove(int) {
  QFont f = lblAbout->font();
  f.setUnderline(false);
  lblAbout->setFont(f);
}

bool FrmMain::eventFilter(QObject* watched, QEvent* event) {
  // Only mouse moves are looked at, and only for the page that sent them.
  if (event->type() == QEvent::MouseMove) {
    for (int i = 0; i < int(picPage.size()); ++i) {
      if (watched != picPage[size_t(i)]) continue;
      // Only the page's own background: a control on it keeps its own moves.
      const auto* me = static_cast<QMouseEvent*>(event);
      if (!picPage[size_t(i)]->childAt(me->position().toPoint())) picPage_MouseMove(i);
    }
  }
  // The base result is returned, so the filter never consumes an event and the page still gets its
  // own moves.
  return QWidget::eventFilter(watched, event);
}

}  // namespace zev
