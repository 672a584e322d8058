#pragma once
// The application context: owns the single instance of every window, each created on
// first use, and the module-level variables (through Runtime). No hidden globals: a
// test builds its own context.
#include <memory>

#include "platform/runtime.h"

namespace zev {

class FrmMain;
class FrmGetAssociatedIcon;

class AppContext : public Runtime {
 public:
  explicit AppContext(DialogService& dialogs);
  ~AppContext() override;

  // The main window, loaded on first use (its load runs then).
  FrmMain& frmMain();
  bool frmMainLoaded() const { return main_ != nullptr; }

  // Switches on the file manager's context-menu entry (called by the main window's load).
  void ZEVContextMenu();

  QWidget& mainWindow() override;
  ProgressBar& pbShredder() override;
  QPixmap smallIcon(const QString& path) override;
  void binStateChanged(bool hasItems) override;
  ProgressBar* pbLoad() override { return nullptr; }

 private:
  std::unique_ptr<FrmMain> main_;
  std::unique_ptr<FrmGetAssociatedIcon> icons_;
  std::unique_ptr<ProgressBar> desktopBar_;  // stands in until the drop window exists
};

}  // namespace zev
