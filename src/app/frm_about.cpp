/*
 * Builds the fixed-size About window and handles its few events. The constructor draws two
 * pictures, places the texts, the mail link and the Continue button, and wires the link's and the
 * button's handlers. Form_Load then fills in the version and centres the window on the screen. The
 * mail link is underlined while the mouse is over it, and a move over the window's own background
 * removes the underline. A click on the link hands mailTarget to the context's shell, and Continue
 * asks the context to unload the window.
 */
#include "app/frm_about.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include "app/app_context.h"
#include "controls/image_control.h"
#include "controls/label.h"
#include "controls/twips.h"

namespace zev {

namespace {
QFont arial(double pt, bool bold = false) {
  QFont f(QStringLiteral("Arial"));
  f.setPointSizeF(pt);
  f.setBold(bold);
  return f;
}

// The About window's texts: Arial, wrapped, from the top left.
template <class L>
L* label(QWidget* parent, const char* name, const QString& text, double pt, bool bold, double l, double t,
         double w, double h) {
  // The font and wrapping are set after placeLabel, so they apply to the label whatever placeLabel
  // set up.
  L* lb = placeLabel<L>(parent, name, text, l, t, w, h, Qt::AlignLeft | Qt::AlignTop);
  lb->setFont(arial(pt, bold));
  lb->setWordWrap(true);
  return lb;
}

// A shield with a check mark (the program's sign) and an envelope (contact).
QPixmap shieldPicture(int side) {
  QPixmap pm(side, side);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // Coordinates are fractions of the side: from the top point to the right shoulder, a curve down
  // to the bottom tip at (0.5, 0.95), and a mirrored curve back to the left shoulder.
  QPainterPath path;
  const double s = side;
  path.moveTo(s * 0.5, s * 0.05);
  path.lineTo(s * 0.9, s * 0.2);
  path.cubicTo(s * 0.9, s * 0.6, s * 0.7, s * 0.85, s * 0.5, s * 0.95);
  path.cubicTo(s * 0.3, s * 0.85, s * 0.1, s * 0.6, s * 0.1, s * 0.2);
  path.closeSubpath();
  p.fillPath(path, QColor(0x1d, 0x35, 0x57));
  // The check mark's stroke is 8% of the side; for a 48-pixel picture that is 3.84 pixels, with
  // round ends and joints.
  p.setPen(QPen(Qt::white, s * 0.08, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPolyline(
      QPolygonF({QPointF(s * 0.32, s * 0.5), QPointF(s * 0.45, s * 0.64), QPointF(s * 0.7, s * 0.36)}));
  return pm;
}

QPixmap envelopePicture(int w, int h) {
  QPixmap pm(w, h);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  // The frame is inset by one pixel so the 1.5-pixel pen stays inside the pixmap.
  const QRectF r(1, 1, w - 2, h - 2);
  p.setPen(QPen(QColor(0x1d, 0x35, 0x57), 1.5));
  p.setBrush(QColor(0xf4, 0xf6, 0xfa));
  p.drawRect(r);
  // The flap runs from both top corners to a point one pixel below the centre.
  p.drawPolyline(QPolygonF({r.topLeft(), QPointF(r.center().x(), r.center().y() + 1), r.topRight()}));
  return pm;
}
}  // namespace

FrmAbout::FrmAbout(AppContext& ctx)
    : QWidget(nullptr, Qt::Window | Qt::MSWindowsFixedSizeDialogHint), ctx_(ctx) {
  setObjectName(QStringLiteral("frmAbout"));
  setWindowTitle(QStringLiteral("About"));
  QFont small = font();
  small.setPointSizeF(8);
  setFont(small);
  setMouseTracking(true);
  // The size is set once and then fixed, so the user cannot resize the window.
  twips::setGeometry(this, 0, 0, 6300, 4500);
  setFixedSize(size());

  Image1 = new QLabel(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  // The pixmap is drawn at the pixel size of the 720 by 720 area the image gets on the next line,
  // so it fills the image exactly.
  Image1->setPixmap(shieldPicture(twips::toPxX(720)));
  twips::setGeometry(Image1, 240, 240, 720, 720);
  lblTitle =
      label<QLabel>(this, "lblTitle", QStringLiteral("ZEV Radazivi"), 15.75, true, 1200, 240, 4800, 420);
  lblVersion =
      label<QLabel>(this, "lblVersion", QStringLiteral("Version"), 8.25, false, 1200, 660, 4800, 240);
  lblDescription = label<QLabel>(
      this, "lblDescription",
      QStringLiteral(
          "  ZEV Radazivi is a powerful utility used to securely delete any file, folder or free space "
          "on your hard drive.  Once this data has been shredded, it can never be recovered.  Please "
          "make sure that you no longer need the data you shred."),
      8.25, false, 240, 1140, 5820, 1020);
  lblDisclaimer = label<QLabel>(
      this, "lblDisclaimer",
      QStringLiteral(
          "Warning: Quillmar, Inc. will not be responsible for the missuse of this program. If you have "
          "any questions regarding the use of this software, please contact us at:"),
      8.25, false, 240, 2280, 5820, 780);
  img_Contact = new QLabel(this);
  img_Contact->setObjectName(QStringLiteral("img_Contact"));
  img_Contact->setPixmap(envelopePicture(twips::toPxX(360), twips::toPxY(240)));
  twips::setGeometry(img_Contact, 240, 3180, 360, 240);
  // The link is an ImageControl rather than a plain label because it has Click and MouseMove
  // callbacks.
  lbl_Email = label<ImageControl>(this, "lbl_Email", QStringLiteral(ZEV_SUPPORT_ADDRESS), 8.25, false, 720,
                                  3180, 3600, 255);
  lbl_Email->setStyleSheet(QStringLiteral("color: #0000c0;"));
  lbl_Email->setCursor(Qt::PointingHandCursor);
  lbl_Email->Click = [this] { lbl_Email_Click(); };
  // The move's coordinates are dropped: any move over the link underlines it.
  lbl_Email->MouseMove = [this](int, int, float, float) { lbl_Email_MouseMove(); };
  cmdOK = new QPushButton(QStringLiteral("Continue"), this);
  cmdOK->setObjectName(QStringLiteral("cmdOK"));
  cmdOK->setDefault(true);
  twips::setGeometry(cmdOK, 4680, 3720, 1335, 375);
  connect(cmdOK, &QPushButton::clicked, this, &FrmAbout::cmdOK_Click);
}

FrmAbout::~FrmAbout() = default;

void FrmAbout::Form_Load() {
  lblVersion->setText(QStringLiteral("Version %1.%2.%3")
                          .arg(Runtime::versionMajor())
                          .arg(Runtime::versionMinor())
                          .arg(Runtime::versionRevision()));
  // Placed over the middle of the screen.
  twips::setLeft(this, twips::screenWidth() / 2 - twips::width(this) / 2);
  twips::setTop(this, twips::screenHeight() / 2 - twips::height(this) / 2);
}

void FrmAbout::cmdOK_Click() {
  // The window does not close itself; the context unloads it, so the next frmAbout call creates it
  // again.
  ctx_.unloadAbout();
}

QString FrmAbout::mailTarget() {
  // The subject is appended as a query after the address.
  return QStringLiteral("mailto:") + QStringLiteral(ZEV_SUPPORT_ADDRESS) +
         QStringLiteral("?subject=Question about program.");
}

void FrmAbout::lbl_Email_Click() {
  ctx_.ShellOpen(mailTarget());
}

void FrmAbout::lbl_Email_MouseMove() {
  QFont f = lbl_Email->font();
  f.setUnderline(true);
  lbl_Email->setFont(f);
}

void FrmAbout::Form_MouseMove() {
  QFont f = lbl_Email->font();
  f.setUnderline(false);
  lbl_Email->setFont(f);
}

void FrmAbout::mouseMoveEvent(QMouseEvent* e) {
  // The window's own background only; a control keeps its own moves.
  if (!childAt(e->position().toPoint())) Form_MouseMove();
  QWidget::mouseMoveEvent(e);
}

}  // namespace zev
