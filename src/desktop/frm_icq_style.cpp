/*
 * Builds and runs the drop window's popup menu on a form that lets itself be hidden but never
 * shown. Form_Load creates the PopupMenu, routes its measure, draw and highlight callbacks to this
 * form, appends the item rows, and paints a gradient side bar as tall as the top-level items. It
 * must run before OpenPopup or ShowBinState use the menu. OpenPopup tracks the menu beside the
 * drop window's bin and dispatches the chosen item by its key or its web tag. Close goes through
 * closeOrder, which unloads the other forms and then posts a close to this one.
 */
#include "desktop/frm_icq_style.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QPainter>
#include <QPointer>

#include "bin/bin_page.h"
#include "controls/image_control.h"
#include "controls/image_list.h"
#include "controls/picture_box.h"
#include "controls/popup_menu.h"
#include "controls/twips.h"
#include "desktop/c_logo.h"
#include "desktop/desktop_host.h"
#include "desktop/desktop_pictures.h"
#include "desktop/frm_shredder.h"
#include "desktop/m_shell_execute.h"
#include "platform/dialogs.h"
#include "platform/numbers.h"
#include "platform/runtime.h"

namespace zev {

namespace {
// Tag stored as itemData on submenu entries whose key is a web address; highlight and dispatch
// both test for it.
constexpr int kWebItem = -32768;
constexpr int kTop = 0;
const QString kCrLf = QStringLiteral("\r\n");

struct ItemRow {
  const char* caption;
  QString key;
  int parent;  // kTop, or the item number of "On the Web"
  int icon;
  bool enabled;
  int itemData;
  bool bold;
};
}  // namespace

FrmICQStyle::FrmICQStyle(DesktopHost& host) : QWidget(nullptr, Qt::Tool), host_(host) {
  setObjectName(QStringLiteral("frmICQStyle"));
  picSideBar = new PictureBox(this);
  picSideBar->setObjectName(QStringLiteral("picSideBar"));
  QFont f(QStringLiteral("Arial"));
  f.setPointSizeF(9.75);
  f.setBold(true);
  picSideBar->setFont(f);
  // The caption shows in white on the gradient, without a background of its own.
  picSideBar->foreColor = Qt::white;
  picSideBar->fontTransparent = true;
  // The 3000-twip height is provisional; Form_Load replaces it with the summed height of the
  // top-level items.
  twips::setGeometry(picSideBar, 0, 0, 255, 3000);
  ilsIcons16 = desktop::icons16();
  lblInfo = new QLabel(this);
  lblInfo->setObjectName(QStringLiteral("lblInfo"));
}

FrmICQStyle::~FrmICQStyle() = default;

QString FrmICQStyle::webAddress(const char* path) {
  return QStringLiteral(ZEV_WEB_SERVER) + QLatin1String(path);
}

QString FrmICQStyle::contactAddress() {
  return QStringLiteral("mailto:" ZEV_SUPPORT_ADDRESS "?subject=General Question");
}

void FrmICQStyle::Form_Load() {
  m_cMenu_ = std::make_unique<PopupMenu>();
  PopupMenu& m = *m_cMenu_;
  // The callbacks capture this, so they stay valid only while this form owns m_cMenu_.
  m.MeasureItem = [this](int n, int& w, int& h) { m_cMenu_MeasureItem(n, w, h); };
  m.DrawItem = [this](QPainter& dc, int n, int& l, int& t, int& r, int& b, bool sel, bool chk, bool dis,
                      bool& dflt) { m_cMenu_DrawItem(dc, n, l, t, r, b, sel, chk, dis, dflt); };
  m.ItemHighlight = [this](int& n, bool& en, bool& sep) { m_cMenu_ItemHighlight(n, en, sep); };
  m.setOwnerWindow(&host_.frmShredder());
  m.setMenuImageList(ilsIcons16.get());

  const QString home = webAddress("/index2.php?page=home.php");
  const QString software = webAddress("/index2.php?page=software.php");
  // A marker used only in the table below; the real parent is the item number that "On the Web"
  // receives when it is appended.
  constexpr int web = -1;  // the submenu of "On the Web"
  const ItemRow rows[] = {
      {"ZEV Radazivi", QStringLiteral("Name"), kTop, 51, true, 0, true},
      {"-Options", QString(), kTop, -1, true, 0, false},
      {"Open Radazivi Window", QStringLiteral("Open"), kTop, 50, true, 0, false},
      {"Radazivi is Empty", QStringLiteral("Empty"), kTop, 48, false, 0, false},
      {"Nothing to Shred", QStringLiteral("Shred"), kTop, 46, false, 0, false},
      {"-Help", QString(), kTop, -1, true, 0, false},
      {"Contact Us", QStringLiteral("Contact"), kTop, 52, true, 0, false},
      {"About...", QStringLiteral("About"), kTop, 47, true, 0, false},
      {"On the Web", QStringLiteral("Web"), kTop, 49, true, 0, false},
      {"Quillmar, Inc.", webAddress("/"), web, 51, true, kWebItem, true},
      {"-", QString(), web, -1, true, 0, false},
      {"Our Home Page", home, web, 49, true, kWebItem, false},
      {"-View Our Software", QString(), web, -1, true, 0, false},
      {"ZEV Radazivi", software, web, 49, true, kWebItem, false},
      {ZEV_MAKER_PRODUCT_2, software, web, 49, true, kWebItem, false},
      {ZEV_MAKER_PRODUCT_3, software, web, 49, true, kWebItem, false},
      {"-", QString(), kTop, -1, true, 0, false},
      {"&Close", QStringLiteral("Close"), kTop, -1, true, 0, false},
  };
  // Stays 0 until the "Web" row is appended; every row marked web comes after it in the table, so
  // each one gets that number as its parent.
  int webHead = 0;
  for (const ItemRow& r : rows) {
    const int parent = r.parent == web ? webHead : kTop;
    const int n = m.AppendMenuItem(QString::fromUtf8(r.caption), QString(), r.itemData, parent, r.icon, false,
                                   r.enabled, r.key);
    // Only top-level items are marked painted; submenu items are not.
    if (parent == kTop) m.setMenuItemPainted(n, true);
    if (r.bold) m.setMenuItemBold(n, true);
    if (r.key == QLatin1String("Web")) webHead = n;
  }

  // Adds up the heights of the items that share item 1's parent, which is the top level. For
  // example, heights totalling 240 pixels give a side bar of 240 times the twips per pixel.
  int sum = 0;
  for (int i = 1; i <= m.MenuItemCount(); ++i)
    if (m.MenuItemParent(i) == m.MenuItemParent(1)) sum += m.MenuItemHeight(i);
  twips::setHeight(picSideBar, double(twips::perPixelY()) * sum);

  // Paints the gradient from black (0) to white onto the side bar, with the caption and icon 44
  // from the 16-pixel list.
  CLogo logo;
  logo.setDrawingObject(picSideBar);
  logo.setStartColor(0);
  logo.setEndColor(0xFFFFFF);
  logo.setCaption(QStringLiteral("ZEV Radazivi"));
  logo.setHImageList(ilsIcons16.get());
  logo.setIconIndex(44);
  logo.Draw();
}

int FrmICQStyle::sideBarWidth() const {
  return twips::toPxXInt(twips::width(picSideBar));
}

void FrmICQStyle::m_cMenu_MeasureItem(int lMenuIndex, int& lWidth, int&) {
  PopupMenu& m = *m_cMenu_;
  // Widens top-level items by the bar's width plus one pixel, the same shift DrawItem applies to
  // lLeft.
  if (m.MenuItemParent(lMenuIndex) == m.MenuItemParent(1)) lWidth += sideBarWidth() + 1;
}

void FrmICQStyle::m_cMenu_DrawItem(QPainter& hDC, int, int& lLeft, int& lTop, int&, int& lBottom, bool, bool,
                                   bool, bool& bDoDefault) {
  const int w = sideBarWidth();
  const int h = lBottom - lTop;
  // Copies the bar's slice at the item's own vertical offset, so stacked items together show the
  // whole bar; then lLeft moves past the bar and the default drawing finishes the item.
  hDC.drawImage(QRect(lLeft, lTop, w, h), picSideBar->image(), QRect(0, lTop, w, h));
  lLeft += w + 1;
  bDoDefault = true;
}

void FrmICQStyle::m_cMenu_ItemHighlight(int& ItemNumber, bool&, bool&) {
  PopupMenu& m = *m_cMenu_;
  // Web items read "Visit <caption> (<address>)"; every other item shows only its caption.
  if (m.MenuItemTag(ItemNumber) == kWebItem) {
    lblInfo->setText(QStringLiteral("Visit ") + m.MenuItemText(ItemNumber) + QStringLiteral(" (") +
                     m.MenuItemKey(ItemNumber) + QStringLiteral(")"));
  } else {
    lblInfo->setText(m.MenuItemText(ItemNumber));
  }
}

void FrmICQStyle::OpenPopup() {
  PopupMenu& m = *m_cMenu_;
  FrmShredder& s = host_.frmShredder();
  const double L = twips::left(s.imgShredder), T = twips::top(s.imgShredder);
  const double W = twips::width(s.imgShredder), H = twips::height(s.imgShredder);
  // With the drop window's layout (D 915, bin at L 120, T 60, size 720), the arguments below give
  // D - L - W = 75 and T + H = 780.
  const double D = twips::width(&s);  // the drop window's inner width

  // While the bin is being changed (a run, an add, a removal), emptying it is not offered.
  const int empty = m.itemByKey(QStringLiteral("Empty"));
  // The enabled state is saved first, so the temporary disable is undone to whatever the bin
  // totals last set rather than to a fixed value.
  const bool emptyOffered = m.MenuItemEnabled(empty);
  const bool busy = host_.binPage().binBusy();
  if (busy) m.UpdateMenuItem(QStringLiteral("Empty"), {}, {}, {}, {}, {}, false);
  const int n = m.TrackMenu(num::toInt32(L), num::toInt32(T), num::toInt32(L), num::toInt32(T),
                            num::toInt32(D - L - W), num::toInt32(T + H), 0);
  if (busy) m.UpdateMenuItem(QStringLiteral("Empty"), {}, {}, {}, {}, {}, emptyOffered);

  // A non-positive n means nothing was chosen; the info label is cleared in either case.
  if (n > 0) {
    Runtime& rt = host_.runtime();
    const QString key = m.MenuItemKey(n);
    if (m.MenuItemTag(n) == kWebItem) {
      // For web items the key itself is the address handed to the shell.
      ShellEx(host_.shell(), key, 10, QString(), QString(), QStringLiteral("open"));
    } else if (key == QLatin1String("Open")) {
      QWidget& main = host_.mainWindow();
      main.setWindowState(Qt::WindowNoState);
      // Pending events run between restoring the window state and showing the window.
      rt.doEvents();
      main.show();
    } else if (key == QLatin1String("Empty")) {
      // Only an explicit Yes clears the bin; No and Cancel both leave it as it is.
      if (rt.dialogs().msgBox(QStringLiteral("This will clear the contents of the Radazivi Bin.  It will not "
                                             "Shred any data.") +
                                  kCrLf + kCrLf + QStringLiteral("Proceed?"),
                              MsgButtons::YesNoCancel, MsgIcon::None,
                              QStringLiteral("Clear Radazivi?")) == MsgResult::Yes)
        host_.binPage().ClearBin();
    } else if (key == QLatin1String("Shred")) {
      QWidget& main = host_.mainWindow();
      // A minimized, maximized or full-screen main window is first set to normal, shown, hidden
      // and given time to process events, and only then does the shred start.
      if (main.windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) {
        main.setWindowState(Qt::WindowNoState);
        main.show();
        main.hide();
        rt.doEvents();
      }
      host_.binPage().ShredFilesFolders();
    } else if (key == QLatin1String("Contact")) {
      ShellEx(host_.shell(), contactAddress(), 10, QString(), QString(), QStringLiteral("open"));
    } else if (key == QLatin1String("About")) {
      host_.showAbout();
    } else if (key == QLatin1String("Close")) {
      closeOrder();
    }
  }
  lblInfo->setText(QString());
}

void FrmICQStyle::closeOrder() {
  // The QPointer becomes null if this form is deleted during the exit sequence, so the close is
  // posted only to a form that still exists.
  QPointer<FrmICQStyle> self(this);
  DesktopHost& host = host_;
  host_.exitProgram([self, &host] {
    host.unloadAbout();
    // Set before the remaining windows unload, because the drop window's closeEvent refuses every
    // close unless gExiting is set.
    host.runtime().g.gExiting = true;
    host.unloadMain();
    host.unloadContextMenu();
    host.unloadDesktopWindow();
    host.unloadShredderMenu();
    // This form closes itself once the event loop is back.
    if (self) QCoreApplication::postEvent(self, new QCloseEvent);
  });
}

void FrmICQStyle::setVisible(bool visible) {
  // A request to show is swallowed; only hiding goes through, so the form stays invisible.
  if (!visible) QWidget::setVisible(false);
}

void FrmICQStyle::closeEvent(QCloseEvent* e) {
  e->accept();
  // Reached through the close posted by closeOrder; the form accepts the close and has the host
  // unload it.
  host_.unloadPopupMenu();
}

}  // namespace zev
