/*
 * Mirrors whether the bin has items on three desktop windows: item 20 of the menu form, the drop
 * window's picture, and the popup's "Empty" and "Shred" captions and enabled states.
 */
#include "desktop/menu_states.h"

#include <QAction>

#include "controls/image_control.h"
#include "controls/popup_menu.h"
#include "desktop/desktop_host.h"
#include "desktop/frm_icq_style.h"
#include "desktop/frm_shredder.h"
#include "desktop/frm_shredder_menu.h"

namespace zev {

void ShowBinState(DesktopHost& host, bool hasItems) {
  // Index 20 always exists, because the menu form's constructor creates it.
  host.frmShredderMenu().zevShred(20)->setEnabled(hasItems);
  FrmShredder& s = host.frmShredder();
  // The picture is copied from the hidden holder images and is never loaded again.
  s.imgShredder->setPixmap((hasItems ? s.imgFull : s.imgEmpty)->pixmap());
  PopupMenu& m = host.frmICQStyle().m_cMenu();
  if (hasItems) {
    m.UpdateMenuItem(QStringLiteral("Empty"), QStringLiteral("Empty Radazivi"), {}, {}, 48, {}, true);
    m.UpdateMenuItem(QStringLiteral("Shred"), QStringLiteral("Start Shredding!!"), {}, {}, 46, {}, true);
  } else {
    m.UpdateMenuItem(QStringLiteral("Empty"), QStringLiteral("Radazivi is Empty"), {}, {}, 48, {}, false);
    m.UpdateMenuItem(QStringLiteral("Shred"), QStringLiteral("Nothing to Shred"), {}, {}, 46, {}, false);
  }
}

}  // namespace zev
