#pragma once
// What the desktop windows need of the application: the runtime, the main window
// with its bin page, the About window, the other windows of the exit orders, the
// shell and each other's single instance (each loaded on first use). The
// application context is the one implementation.
#include <functional>

class QWidget;

namespace zev {

class BinPage;
class FrmICQStyle;
class FrmShredder;
class FrmShredderMenu;
class Runtime;
class Shell;
namespace drag {
struct State;
}

class DesktopHost {
 public:
  virtual ~DesktopHost() = default;

  virtual Runtime& runtime() = 0;
  // The main window (loaded on first use) and its Radazivi Bin page.
  virtual QWidget& mainWindow() = 0;
  virtual BinPage& binPage() = 0;
  virtual Shell& shell() = 0;
  // The one window drag, shared with the main window's title bar.
  virtual drag::State& windowDrag() = 0;

  // Loads the About window and shows it.
  virtual void showAbout() = 0;

  // The windows' single instances.
  virtual FrmShredder& frmShredder() = 0;
  virtual FrmShredderMenu& frmShredderMenu() = 0;
  virtual FrmICQStyle& frmICQStyle() = 0;

  // Unloading a window that is not loaded does nothing.
  virtual void unloadAbout() = 0;
  virtual void unloadMain() = 0;
  virtual void unloadContextMenu() = 0;
  virtual void unloadDesktopWindow() = 0;
  virtual void unloadShredderMenu() = 0;
  virtual void unloadPopupMenu() = 0;

  // Carries out an exit order, asking first while a run or a wipe is going.
  virtual void exitProgram(std::function<void()> exitOrder) = 0;
};

}  // namespace zev
