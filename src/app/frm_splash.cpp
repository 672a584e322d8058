/*
 * Builds the splash window at fixed twips positions, centred on the screen, with pictures painted
 * at run time in place of image files. Its load holds the start lock only while it either hands
 * over to an earlier instance or starts listening. It then registers components and splits the
 * command line. Words on the line may load the main window and unload it at once; no words show
 * the splash with its version and then the main window.
 */
#include "app/frm_splash.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <algorithm>

#include "app/app_context.h"
#include "app/frm_main.h"
#include "app/mod_command_line.h"
#include "app/mod_previous_instance.h"
#include "controls/label.h"
#include "controls/progress_bar.h"
#include "controls/twips.h"
#include "platform/components.h"
#include "platform/single_instance.h"

namespace zev {

namespace {
// The window is 6600 by 3600 twips; the side picture fills its left 1500 twips at full height.
constexpr double kWidth = 6600;
constexpr double kHeight = 3600;
constexpr double kSide = 1500;

QFont arial(double pt, bool bold) {
  QFont f(QStringLiteral("Arial"));
  f.setPointSizeF(pt);
  f.setBold(bold);
  return f;
}

QLabel* text(QWidget* parent, const char* name, const QString& t, double pt, bool bold, const char* colour,
             double l, double top, double w, double h) {
  QLabel* lb = placeLabel(parent, name, t, l, top, w, h, Qt::AlignLeft | Qt::AlignTop);
  lb->setFont(arial(pt, bold));
  lb->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(QLatin1String(colour)));
  return lb;
}

QLabel* picture(QWidget* parent, const char* name, const QPixmap& pm, double l, double t, double w,
                double h) {
  auto* lb = new QLabel(parent);
  lb->setObjectName(QString::fromLatin1(name));
  lb->setPixmap(pm);
  lb->setScaledContents(true);
  twips::setGeometry(lb, l, t, w, h);
  return lb;
}

// expandedTo keeps both sides at least 1 pixel, so an empty size still gives a pixmap that can be
// painted.
QPixmap sidePicture(QSize size) {
  QPixmap pm(size.expandedTo(QSize(1, 1)));
  QPainter p(&pm);
  QLinearGradient g(0, 0, pm.width(), pm.height());
  g.setColorAt(0, QColor(0x3a, 0x5f, 0x8f));
  g.setColorAt(1, QColor(0x0d, 0x1b, 0x2a));
  p.fillRect(pm.rect(), g);
  // Shred strips.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 40));
  // The minimum of 4 keeps the loop moving on narrow pictures: a width of 20 gives 20/8 = 2,
  // raised to 4. For a width of 100 the step is 12, so strips 4 pixels wide start at x = 6, 18, 30
  // and so on, from a third of the height down.
  const int step = std::max(4, pm.width() / 8);
  for (int x = step / 2; x < pm.width(); x += step) p.drawRect(x, pm.height() / 3, step / 3, pm.height());
  return pm;
}

// Every shape is placed as a fraction of side, and the pen is 5% of it, so the drawing scales with
// the size asked for.
QPixmap binPicture(int side) {
  QPixmap pm(side, side);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const double s = side;
  p.setPen(QPen(Qt::white, s * 0.05));
  p.setBrush(QColor(255, 255, 255, 60));
  p.drawRect(QRectF(s * 0.2, s * 0.3, s * 0.6, s * 0.6));
  p.drawLine(QPointF(s * 0.12, s * 0.22), QPointF(s * 0.88, s * 0.22));
  for (double x : {0.35, 0.5, 0.65}) p.drawLine(QPointF(s * x, s * 0.4), QPointF(s * x, s * 0.8));
  return pm;
}

QPixmap linePicture(QSize size) {
  QPixmap pm(size.expandedTo(QSize(1, 1)));
  pm.fill(QColor(0x3a, 0x5f, 0x8f));
  return pm;
}
}  // namespace

FrmSplash::FrmSplash(AppContext& ctx)
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), ctx_(ctx) {
  setObjectName(QStringLiteral("frmSplash"));
  setWindowTitle(ctx_.dialogs().appTitle());
  QFont small = font();
  small.setPointSizeF(8);
  setFont(small);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  // Twips are used throughout, so the left edge is half the screen width less 3300 and the top is
  // half the screen height less 1800.
  twips::setGeometry(this, twips::screenWidth() / 2 - kWidth / 2, twips::screenHeight() / 2 - kHeight / 2,
                     kWidth, kHeight);

  imgBG_Side = picture(this, "imgBG_Side", sidePicture(QSize(twips::toPxX(kSide), twips::toPxY(kHeight))), 0,
                       0, kSide, kHeight);
  Image1 = picture(this, "Image1", binPicture(twips::toPxX(900)), 300, 300, 900, 900);
  Image2 = picture(this, "Image2", linePicture(QSize(twips::toPxX(4800), 2)), 1680, 1080, 4800, 30);
  Image4 = picture(this, "Image4", linePicture(QSize(twips::toPxX(4800), 2)), 1680, 2820, 4800, 30);
  lblCompanyProduct =
      text(this, "lblCompanyProduct", QStringLiteral("ZEV"), 18, true, "#1d3557", 1680, 300, 1200, 540);
  lblProductName =
      text(this, "lblProductName", QStringLiteral("Radazivi"), 18, true, "#3a5f8f", 2640, 300, 3000, 540);
  lblVersion =
      text(this, "lblVersion", QStringLiteral("Version"), 8.25, false, "#000000", 1680, 780, 3000, 240);
  Label13 = text(this, "Label13", QStringLiteral("ZEV Radazivi Loading..."), 9.75, true, "#000000", 1680,
                 1260, 4800, 300);
  Label1 = text(this, "Label1", QStringLiteral("\"Don't Delete It, Shred It!\""), 9.75, false, "#000000",
                1680, 1680, 4800, 300);
  pbLoad = new ProgressBar(this);
  pbLoad->setObjectName(QStringLiteral("pbLoad"));
  twips::setGeometry(pbLoad, 1680, 2220, 4800, 240);
  Text1 = new QLineEdit(QStringLiteral("Loading..."), this);
  Text1->setObjectName(QStringLiteral("Text1"));
  QFont sans(QStringLiteral("MS Sans Serif"));
  sans.setPointSizeF(8.25);
  Text1->setFont(sans);
  Text1->setReadOnly(true);
  Text1->setFrame(false);
  Text1->setFocusPolicy(Qt::NoFocus);
  twips::setGeometry(Text1, 1680, 3000, 4800, 285);
}

FrmSplash::~FrmSplash() = default;

void FrmSplash::Form_Load() {
  {
    // Starts at the same moment look and listen one after the other: one listens,
    // the others find it and hand over.
    const usersocket::FileLock lock = ctx_.instance().startLock();
    // ActivatePrevInstance ends the process when an earlier instance takes the request; a true
    // return only happens where ending is replaced, and handedOver_ then tells the caller to stop.
    // A false return lets this start go on and listen.
    if (ctx_.PrevInstance() && ActivatePrevInstance(ctx_)) {
      handedOver_ = true;
      return;
    }
    // Later instances find this one from here on (a second instance that went on does
    // not take the name over from the first).
    ctx_.instance().listen();
  }

  registerComponents();

  // The split also sets gNumArgs, and args_ is kept so that arguments() can read the words later.
  args_ = GetCommandLine(ctx_, ctx_.commandLine());
  if (ctx_.g.gNumArgs > 0) {
    // A failed split comes back without its words.
    if (args_.size() > 1 && args_[1].contains(QLatin1String("/hide"), Qt::CaseSensitive)) {
      // The main window is created and then unloaded at once; its refused unload hides it and puts
      // the desktop drop window in its place.
      ctx_.frmMain();
      ctx_.unloadMain();
    }
  } else {
    // The splash is shown before its version text is set, and events are processed twice before
    // the main window is loaded and shown.
    show();
    lblVersion->setText(QStringLiteral("Version %1.%2.%3")
                            .arg(Runtime::versionMajor())
                            .arg(Runtime::versionMinor())
                            .arg(Runtime::versionRevision()));
    ctx_.doEvents();
    ctx_.doEvents();
    ctx_.frmMain().show();
  }
}

}  // namespace zev
