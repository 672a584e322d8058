/*
 * Builds the desktop drop window and handles its mouse and drop input. The constructor lays out
 * the bin pictures, two stacked name labels and the progress bar in twips. It routes imgShredder's
 * mouse callbacks to the drag helper and to the popup, and installs this window as the bin's event
 * filter. AddPathToBin and TotalBytes default to the bin page. Form_Load sizes and places the
 * window, turns drops on and makes the key colour see-through. Drops are accepted as copies and
 * fed path by path to the bin, with the totals computed once at the end.
 */
#include "desktop/frm_shredder.h"

#include <QCloseEvent>
#include <QDropEvent>
#include <QLabel>

#include "bin/bin_page.h"
#include "controls/flex_grid.h"
#include "controls/image_control.h"
#include "controls/ole_color.h"
#include "controls/progress_bar.h"
#include "controls/twips.h"
#include "controls/window_drag.h"
#include "desktop/desktop_host.h"
#include "desktop/desktop_pictures.h"
#include "desktop/frm_icq_style.h"
#include "desktop/mod_translucent.h"
#include "platform/dialogs.h"
#include "platform/native_path.h"
#include "platform/rt_error.h"
#include "platform/runtime.h"

namespace zev {

namespace {
// The window's background colour; SetTranslucent makes exactly this colour see-through, so only
// the controls remain visible.
constexpr uint32_t kColorKey = color::rgb(7, 7, 7);
const QString kCrLf = QStringLiteral("\r\n");

QLabel* nameLabel(QWidget* parent, const char* name, const QColor& colour, double l, double t) {
  auto* lb = new QLabel(QStringLiteral("Radazivi"), parent);
  lb->setObjectName(QString::fromLatin1(name));
  QFont f(QStringLiteral("Arial"));
  f.setPointSizeF(8.25);
  f.setBold(true);
  lb->setFont(f);
  QPalette pal = lb->palette();
  pal.setColor(QPalette::WindowText, colour);
  lb->setPalette(pal);
  lb->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The label ignores the mouse, so mouse events go to whatever lies beneath it.
  lb->setAttribute(Qt::WA_TransparentForMouseEvents);
  twips::setGeometry(lb, l, t, 780, 210);
  return lb;
}

ImageControl* picture(QWidget* parent, const char* name, const QPixmap& pm, const QString& tip, double l,
                      double t) {
  auto* img = new ImageControl(parent);
  img->setObjectName(QString::fromLatin1(name));
  img->setPixmap(pm);
  img->setToolTip(tip);
  twips::setGeometry(img, l, t, 720, 720);
  return img;
}
}  // namespace

FrmShredder::FrmShredder(DesktopHost& host)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint), host_(host) {
  setObjectName(QStringLiteral("frmShredder"));
  setWindowTitle(QStringLiteral("Radazivi"));
  QPalette pal = palette();
  pal.setColor(QPalette::Window, color::toQColor(kColorKey));
  setPalette(pal);
  setAutoFillBackground(true);

  const QPixmap empty = desktop::emptyBinPicture();
  // Both holders lie beyond the 915-twip width that Form_Load gives the window; only their pixmaps
  // are used.
  imgEmpty = picture(this, "imgEmpty", empty, QString(), 1560, 540);
  imgFull = picture(this, "imgFull", desktop::fullBinPicture(),
                    QStringLiteral("Right click, and select \"Begin Shredding\"."), 1440, 1500);
  imgEmpty->setVisible(false);
  imgFull->setVisible(false);
  // The near-black word lies one pixel to the right of and below the light one, under it.
  uint32_t face = 0;
  color::translate(color::kButtonFace, &face);
  // Later siblings draw on top, so Label1 covers Label2 everywhere except the offset edge.
  Label2 = nameLabel(this, "Label2", QColor(5, 5, 5), 135, 795);
  Label1 = nameLabel(this, "Label1", color::toQColor(face), 120, 780);
  // The bin starts empty; ShowBinState later copies in imgEmpty's or imgFull's pixmap.
  imgShredder = picture(this, "imgShredder", empty,
                        QStringLiteral("Drag files you wish to shred to this can."), 120, 60);
  pbShredder = new ProgressBar(this);
  pbShredder->setObjectName(QStringLiteral("pbShredder"));
  twips::setGeometry(pbShredder, 120, 1020, 810, 165);

  imgShredder->DblClick = [this] { imgShredder_DblClick(); };
  imgShredder->MouseDown = [this](int b, int s, float x, float y) { imgShredder_MouseDown(b, s, x, y); };
  imgShredder->MouseMove = [this](int b, int s, float x, float y) { imgShredder_MouseMove(b, s, x, y); };
  imgShredder->MouseUp = [this](int b, int s, float x, float y) { imgShredder_MouseUp(b, s, x, y); };
  imgShredder->installEventFilter(this);

  // The defaults look up the bin page through the host at the time of each call.
  AddPathToBin = [this](const QString& path) { host_.binPage().AddPathToBin(path); };
  TotalBytes = [this] { host_.binPage().TotalBytes(); };
}

FrmShredder::~FrmShredder() = default;

void FrmShredder::Form_Load() {
  twips::setWidth(this, 915);
  twips::setHeight(this, 1170);
  // The window sits 1500 twips above the screen's bottom and 1000 from its right edge. With a
  // height of 1170 and a width of 915, this leaves 330 twips below and 85 to the right.
  twips::setTop(this, twips::screenHeight() - 1500);
  twips::setLeft(this, twips::screenWidth() - 1000);
  setOLEDropMode(1);
  try {
    SetTranslucent(host_.runtime().dialogs(), this, kColorKey, 150, 1);
    // SetTranslucent shows its own failures. A failure while loading the popup form is shown here
    // with its source, and the load still ends normally.
    host_.frmICQStyle();
  } catch (const RuntimeError& e) {
    host_.runtime().dialogs().msgBox(e.description() + QStringLiteral(" Source : ") + e.source());
  }
}

void FrmShredder::setOLEDropMode(int mode) {
  oleDropMode_ = mode;
  imgShredder->setAcceptDrops(mode == 1);
}

void FrmShredder::imgShredder_DblClick() {
  QWidget& main = host_.mainWindow();
  main.setWindowState(Qt::WindowNoState);
  main.show();
}

void FrmShredder::imgShredder_MouseDown(int Button, int, float X, float Y) {
  drag::mouseDown(host_.windowDrag(), Button, X, Y);
}

void FrmShredder::imgShredder_MouseMove(int, int, float X, float Y) {
  drag::mouseMove(host_.windowDrag(), this, X, Y);
}

void FrmShredder::imgShredder_MouseUp(int Button, int, float, float) {
  drag::mouseUp(host_.windowDrag());
  // The popup opens only after the drag has ended.
  if (Button == 2) host_.frmICQStyle().OpenPopup();
}

void FrmShredder::imgShredder_OLEDragDrop(const DropData& Data) {
  DialogService& dialogs = host_.runtime().dialogs();
  QString current;  // the path being added
  // A path/file access error is reported and the drop goes on with its next step.
  auto step = [&](const auto& f) {
    try {
      f();
    } catch (const RuntimeError& e) {
      if (e.number() != err::PathFileAccess) throw;
      dialogs.msgBox(
          QStringLiteral("Can not ADD this file or folder.") + kCrLf + kCrLf + displayText(current),
          MsgButtons::OK, MsgIcon::Critical);
    }
  };
  try {
    // Every path, however many, in the drop's order; the totals once at the end.
    for (const QString& path : Data.files()) {
      current = path;
      step([&] { AddPathToBin(path); });
    }
    // The totals run even when some paths failed with access errors.
    step([&] { TotalBytes(); });
  } catch (const RuntimeError& e) {
    if (e.number() == err::FormatMismatch) {
      // current is empty when the error came before any path was taken, so a fixed note is shown
      // instead of a path.
      const QString what = current.isEmpty() ? QStringLiteral("(the dropped data holds no file or folder)")
                                             : displayText(current);
      dialogs.msgBox(QStringLiteral("Can not add this file or folder.") + kCrLf + kCrLf + what,
                     MsgButtons::OK, MsgIcon::Critical);
    } else {
      dialogs.msgBox(threeLineMessage(e));
    }
  }
}

bool FrmShredder::eventFilter(QObject* watched, QEvent* event) {
  // Drag events are claimed only while drop mode is 1; otherwise they take the default route.
  if (watched == imgShredder && oleDropMode_ == 1) {
    switch (event->type()) {
      case QEvent::DragEnter:
      case QEvent::DragMove:
        // The result is not checked, so enter and move events are consumed even when a copy is
        // refused.
        acceptDropAsCopy(static_cast<QDropEvent*>(event));
        return true;
      case QEvent::Drop: {
        auto* de = static_cast<QDropEvent*>(event);
        // Only a drop accepted as a copy reaches the handler; the event is consumed either way.
        if (acceptDropAsCopy(de)) imgShredder_OLEDragDrop(DropData::fromMime(de->mimeData()));
        return true;
      }
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void FrmShredder::closeEvent(QCloseEvent* e) {
  // gExiting is set by the popup's close order before the windows unload; any other close, such as
  // one from the user, is ignored.
  if (host_.runtime().g.gExiting) {
    e->accept();
  } else {
    e->ignore();
  }
}

}  // namespace zev
