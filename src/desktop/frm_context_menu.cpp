/*
 * Wires the file manager's context-menu entry to the bin. ZEVContextMenu builds a ShellMenu from
 * the places callback, adds one keyed entry with its bitmap, and through setContextMenu connects
 * the entry's Click to ContextMenu_Click. The click splits the target text with the replaceable
 * getTargets. Only a list holding slot 0 plus gNumArgs paths reaches the bin's ProcessCommandLine,
 * after which page box 1 is shown and box 0 hidden.
 */
#include "desktop/frm_context_menu.h"

#include <QCoreApplication>

#include "bin/bin_page.h"
#include "desktop/mod_get_targets.h"

namespace zev {

FrmContextMenu::FrmContextMenu(Runtime& rt, ContextMenuMainWindow main,
                               std::function<ShellMenuPlaces()> places)
    : QWidget(nullptr), getTargets(GetTargets), rt_(rt), main_(std::move(main)), places_(std::move(places)) {
  setObjectName(QStringLiteral("frmContextMenu"));
}

FrmContextMenu::~FrmContextMenu() = default;

void FrmContextMenu::setContextMenu(std::unique_ptr<ShellMenu> menu) {
  ContextMenu_ = std::move(menu);
  // A null menu is stored without any connection.
  if (ContextMenu_) connect(ContextMenu_.get(), &ShellMenu::Click, this, &FrmContextMenu::ContextMenu_Click);
}

void FrmContextMenu::ZEVContextMenu() {
  // Each call builds a new menu object, and storing it destroys the previous one.
  setContextMenu(std::make_unique<ShellMenu>(places_()));
  ShellMenuEntry* entry = ContextMenu_->MenuEntries().AddEntry(QStringLiteral("Send to ZEV Radazivi"));
  entry->setEntryBitmapPath(QCoreApplication::applicationDirPath() + QStringLiteral("/ShellIcon.bmp"));
  entry->setEntryKey(QStringLiteral("shred"));
  ContextMenu_->setMenuEnabled(true);
}

void FrmContextMenu::ContextMenu_Click(ShellMenuEntry*, const QString&, const QString&,
                                       const QString& Targets) {
  const ArgumentList list = getTargets(rt_, QVariant(Targets));
  // A split that failed after counting paths gives no list: it has shown its
  // failure, and nothing is handed on.
  if (rt_.g.gNumArgs <= 0 || list.size() != rt_.g.gNumArgs + 1) return;
  main_.bin().ProcessCommandLine(list);
  // Box 1 is shown before box 0 is hidden, whether or not the main window itself is visible.
  main_.picPage(1).setVisible(true);
  main_.picPage(0).setVisible(false);
}

}  // namespace zev
