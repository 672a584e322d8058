// Draws the desktop drop window's and the popup menu's pictures into a folder:
// bin_empty.png and bin_full.png (48 x 48) and icon44.png, icon46.png to icon52.png
// (16 x 16). The PNGs in assets/ were made with it:
//   cmake --build build --target zev-draw-pictures && build/zev-draw-pictures assets
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {

// The QImage constructor leaves pixels undefined, so the fill makes every unpainted pixel
// transparent in the saved PNG.
QImage canvas(int side) {
  QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  return img;
}

// A wire-mesh bin seen a little from above: rim ellipse, tapered body, ribs.
void drawBin(QPainter& p, bool full) {
  p.setRenderHint(QPainter::Antialiasing);
  // The rim spans y 6 to 16, centre 11, which is the body's top edge, so the body's top runs
  // through the rim's middle.
  const QRectF rim(6, 6, 36, 10);
  QPainterPath body;
  // Top corners at x 6 and 42 taper to 11 and 37 at y 43. The bottom curves through control point
  // (24, 47), so it bulges downward.
  body.moveTo(6, 11);
  body.lineTo(11, 43);
  body.quadTo(24, 47, 37, 43);
  body.lineTo(42, 11);
  body.closeSubpath();
  // The gradient runs across the body's width, with the highlight at 0.35 (x = 6 + 0.35 × 36 ≈
  // 18.6), left of centre, and darkest at the right edge.
  QLinearGradient metal(6, 0, 42, 0);
  metal.setColorAt(0, QColor(0x8a, 0x93, 0x9c));
  metal.setColorAt(0.35, QColor(0xe4, 0xe8, 0xec));
  metal.setColorAt(1, QColor(0x5d, 0x66, 0x70));
  // Fill only; the outline is drawn last, over the rim and sheets.
  p.setPen(Qt::NoPen);
  p.setBrush(metal);
  p.drawPath(body);
  // The mesh: ribs down the body and two hoops.
  p.setPen(QPen(QColor(0x4a, 0x52, 0x5a, 170), 1));
  // Seven ribs, each starting and ending at the same fraction t of the top and bottom widths so
  // they follow the taper; i = 4 gives t = 0.5, from (24, 12) to (24, 44).
  for (int i = 1; i < 8; ++i) {
    const double t = i / 8.0;
    p.drawLine(QPointF(6 + 36 * t, 12), QPointF(11 + 26 * t, 44));
  }
  // Angles are in sixteenths of a degree: start at 180° and sweep 180° counterclockwise through
  // 270°, the ellipse's lower half. The second hoop is narrower to match the body.
  p.drawArc(QRectF(8, 22, 32, 8), 180 * 16, 180 * 16);
  p.drawArc(QRectF(10, 32, 28, 8), 180 * 16, 180 * 16);
  // Inside of the rim.
  p.setPen(QPen(QColor(0x3b, 0x42, 0x49), 1.5));
  p.setBrush(QColor(0x2c, 0x31, 0x36));
  p.drawEllipse(rim);
  if (full) {
    // Crumpled sheets heaped over the rim.
    const struct {
      QRectF r;
      QColor c;
    } sheets[] = {
        {QRectF(9, 1, 14, 13), QColor(0xfa, 0xfa, 0xf2)},
        {QRectF(20, 0, 15, 14), QColor(0xff, 0xf3, 0xb8)},
        {QRectF(27, 4, 13, 11), QColor(0xf2, 0xf6, 0xff)},
        {QRectF(14, 6, 16, 10), QColor(0xff, 0xff, 0xff)},
    };
    // Later sheets paint over earlier ones, so the white one listed last sits in front.
    for (const auto& s : sheets) {
      QPainterPath crumple;
      const QRectF& r = s.r;
      // A six-point outline inside r: with r = (9, 1, 14, 13) the points are (9, 7.5), (13.2, 1),
      // (18.8, 2.95), (23, 7.5), (18.1, 14), (12.5, 12.7).
      crumple.moveTo(r.left(), r.center().y());
      crumple.lineTo(r.left() + r.width() * 0.3, r.top());
      crumple.lineTo(r.left() + r.width() * 0.7, r.top() + r.height() * 0.15);
      crumple.lineTo(r.right(), r.center().y());
      crumple.lineTo(r.left() + r.width() * 0.65, r.bottom());
      crumple.lineTo(r.left() + r.width() * 0.25, r.bottom() - r.height() * 0.1);
      crumple.closeSubpath();
      p.setPen(QPen(QColor(0x9a, 0x9a, 0x8a), 1));
      p.setBrush(s.c);
      p.drawPath(crumple);
      p.setPen(QPen(QColor(0x7f, 0x9c, 0xc8), 0.8));
      // A blue rule across the middle, 3 in from each side and 1 higher at the right.
      p.drawLine(QPointF(r.left() + 3, r.center().y()), QPointF(r.right() - 3, r.center().y() - 1));
    }
  }
  // The brush is cleared so only the outline is redrawn over everything.
  p.setPen(QPen(QColor(0x3b, 0x42, 0x49), 1.2));
  p.setBrush(Qt::NoBrush);
  p.drawPath(body);
}

// 44: a shredder with strips coming out (the side bar's sign).
void drawShredderSign(QPainter& p) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x20, 0x20, 0x20), 1));
  p.setBrush(QColor(0xc8, 0x32, 0x32));
  // Half-pixel coordinates with a 1-wide pen put the edges on pixel centres, keeping them sharp at
  // 16 × 16.
  p.drawRoundedRect(QRectF(1.5, 5.5, 13, 5), 1.5, 1.5);
  p.setBrush(Qt::white);
  p.drawRect(QRectF(4.5, 1.5, 7, 4));
  p.setPen(QPen(Qt::white, 1.2));
  for (double x : {4.5, 7.0, 9.5, 12.0}) p.drawLine(QPointF(x, 11.5), QPointF(x, 15));
}

// 46: a sheet going into the shredder's mouth.
void drawShred(QPainter& p) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x55, 0x55, 0x55), 1));
  p.setBrush(Qt::white);
  p.drawRect(QRectF(4.5, 0.5, 7, 7));
  p.setPen(QPen(QColor(0x7f, 0x9c, 0xc8), 1));
  p.drawLine(QPointF(6, 3), QPointF(10, 3));
  p.drawLine(QPointF(6, 5), QPointF(10, 5));
  p.setPen(QPen(QColor(0x20, 0x20, 0x20), 1));
  p.setBrush(QColor(0x3a, 0x5f, 0x8f));
  p.drawRoundedRect(QRectF(0.5, 7.5, 15, 4), 1.5, 1.5);
  p.setPen(QPen(QColor(0xd8, 0x3a, 0x3a), 1.2));
  // The strips fan out: those left of x = 8 lean 0.5 left, the others 0.5 right.
  for (double x : {4.5, 7.0, 9.5, 12.0}) p.drawLine(QPointF(x, 12), QPointF(x + (x < 8 ? -0.5 : 0.5), 15.5));
}

// 47: information.
void drawAbout(QPainter& p) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x1d, 0x35, 0x57), 1));
  p.setBrush(QColor(0x3a, 0x7b, 0xd5));
  p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  // The dot (6.8 + 1.2) and stem (6.9 + 1.1) are both centred on x = 8, the icon's middle.
  p.drawEllipse(QRectF(6.8, 3, 2.4, 2.4));
  p.drawRoundedRect(QRectF(6.9, 6.5, 2.2, 6.5), 1, 1);
}

// 48: a small bin with a green arrow out of it (empty the bin).
void drawEmpty(QPainter& p) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x3b, 0x42, 0x49), 1));
  p.setBrush(QColor(0xb8, 0xc0, 0xc8));
  QPainterPath body;
  body.moveTo(2.5, 6.5);
  body.lineTo(4.5, 15.5);
  body.lineTo(11.5, 15.5);
  body.lineTo(13.5, 6.5);
  body.closeSubpath();
  p.drawPath(body);
  p.drawLine(QPointF(6, 8), QPointF(6.5, 14));
  p.drawLine(QPointF(10, 8), QPointF(9.5, 14));
  p.setPen(QPen(QColor(0x1e, 0x8c, 0x3c), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawLine(QPointF(8, 9), QPointF(8, 1.5));
  // Round caps and joins soften the arrow head, whose tip (8, 1.5) meets the shaft's end.
  p.drawPolyline(QPolygonF({QPointF(5, 4.5), QPointF(8, 1.5), QPointF(11, 4.5)}));
}

// 49: a globe.
void drawWeb(QPainter& p) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x1d, 0x4f, 0x8c), 1));
  p.setBrush(QColor(0x6c, 0xb4, 0xf0));
  p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QRectF(4.5, 0.5, 7, 15));
  p.drawLine(QPointF(8, 0.5), QPointF(8, 15.5));
  p.drawLine(QPointF(0.5, 8), QPointF(15.5, 8));
  p.drawLine(QPointF(2, 4), QPointF(14, 4));
  p.drawLine(QPointF(2, 12), QPointF(14, 12));
}

// 50: a window.
void drawOpen(QPainter& p) {
  // No antialiasing is set; every shape here is axis-aligned.
  p.setPen(QPen(QColor(0x1d, 0x35, 0x57), 1));
  p.setBrush(Qt::white);
  p.drawRect(QRectF(0.5, 1.5, 15, 13));
  p.fillRect(QRectF(1, 2, 14, 3), QColor(0x3a, 0x5f, 0x8f));
  p.fillRect(QRectF(12, 2.5, 2, 2), Qt::white);
}

// 51: the maker's sign, a shield with a check mark.
void drawShield(QPainter& p) {
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.moveTo(8, 0.5);
  path.lineTo(14.5, 3);
  // The two curves mirror each other about x = 8 and meet at the point (8, 15.5).
  path.cubicTo(14.5, 10, 11.5, 13.5, 8, 15.5);
  path.cubicTo(4.5, 13.5, 1.5, 10, 1.5, 3);
  path.closeSubpath();
  p.fillPath(path, QColor(0x1d, 0x35, 0x57));
  p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPolyline(QPolygonF({QPointF(5, 8), QPointF(7.2, 10.2), QPointF(11, 5.5)}));
}

// 52: an envelope.
void drawContact(QPainter& p) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x6b, 0x55, 0x2a), 1));
  p.setBrush(QColor(0xff, 0xf3, 0xc4));
  p.drawRect(QRectF(0.5, 3.5, 15, 10));
  p.drawPolyline(QPolygonF({QPointF(0.5, 3.5), QPointF(8, 9.5), QPointF(15.5, 3.5)}));
}

bool save(const QImage& img, const QDir& dir, const QString& name) {
  // A failed save is printed and returned rather than stopping the run.
  const bool ok = img.save(dir.filePath(name), "PNG");
  std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(dir.filePath(name)));
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // Forced before the application object exists, so it starts without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  // Exit codes: 2 for wrong usage, 1 when any save failed, 0 when all were written.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const QDir dir(QString::fromLocal8Bit(argv[1]));
  bool ok = true;
  for (bool full : {false, true}) {
    QImage img = canvas(48);
    QPainter p(&img);
    drawBin(p, full);
    // Painting ends before the image is saved.
    p.end();
    // &= keeps going after a failure but remembers it for the exit code.
    ok &= save(img, dir, full ? QStringLiteral("bin_full.png") : QStringLiteral("bin_empty.png"));
  }
  const struct {
    int index;
    void (*draw)(QPainter&);
  } icons[] = {{44, drawShredderSign}, {46, drawShred}, {47, drawAbout},  {48, drawEmpty},
               {49, drawWeb},          {50, drawOpen},  {51, drawShield}, {52, drawContact}};
  for (const auto& icon : icons) {
    QImage img = canvas(16);
    QPainter p(&img);
    icon.draw(p);
    p.end();
    ok &= save(img, dir, QStringLiteral("icon%1.png").arg(icon.index));
  }
  return ok ? 0 : 1;
}
