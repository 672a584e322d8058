#pragma once
// The hidden window that owns the file manager's context-menu entry "Send to ZEV
// Radazivi" (frmContextMenu): it sets the entry up once, and its Click hands the
// chosen paths to the bin and switches the main window to the bin page.
#include <QVariant>
#include <QWidget>
#include <functional>
#include <memory>

#include "platform/runtime.h"
#include "platform/shell_menu.h"

namespace zev {

class BinPage;

// The main window as the handler needs it (the main window lives above this layer).
struct ContextMenuMainWindow {
  std::function<BinPage&()> bin;               // its Radazivi Bin page
  std::function<QWidget&(int index)> picPage;  // its page boxes 0 to 2
};

class FrmContextMenu : public QWidget {
  Q_OBJECT
 public:
  FrmContextMenu(Runtime& rt, ContextMenuMainWindow main,
                 std::function<ShellMenuPlaces()> places = ShellMenuPlaces::defaults);
  ~FrmContextMenu() override;

  // The component's main object, kept for the rest of the run.
  ShellMenu* ContextMenu() const { return ContextMenu_.get(); }
  void setContextMenu(std::unique_ptr<ShellMenu> menu);

  // Creates the main object and its one entry and switches the entry on. A failure
  // goes to the caller (RuntimeError; 429 when the object cannot be created).
  void ZEVContextMenu();
  // The component's Click: the targets go to the bin, the main window shows the bin
  // page (also while it is hidden). Item, Name and Directory are not used.
  void ContextMenu_Click(ShellMenuEntry* Item, const QString& Name, const QString& Directory,
                         const QString& Targets);

  // The split the handler uses; tests put a failing one here.
  std::function<ArgumentList(Runtime&, const QVariant&)> getTargets;

 private:
  Runtime& rt_;
  ContextMenuMainWindow main_;
  std::function<ShellMenuPlaces()> places_;
  std::unique_ptr<ShellMenu> ContextMenu_;
};

}  // namespace zev
