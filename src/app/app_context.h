#pragma once
// The application context: owns the single instance of every window, each created on
// first use, and the module-level variables (through Runtime). No hidden globals: a
// test builds its own context.
#include <functional>
#include <memory>

#include "bin/bin_host.h"
#include "controls/window_drag.h"
#include "freespace/free_space_host.h"
#include "platform/runtime.h"

namespace zev {

class FrmMain;
class FrmSplash;
class FrmAbout;
class FrmGetAssociatedIcon;
class FrmContextMenu;
class FrmShredder;
class FrmShredderMenu;
class FrmICQStyle;
class DesktopHost;
class Shell;
class SingleInstance;
struct PendingExit;

class AppContext : public Runtime, public BinHost, public FreeSpaceHost {
 public:
  explicit AppContext(DialogService& dialogs);
  // With the shell that opens links (tests pass a recording one).
  AppContext(DialogService& dialogs, Shell& shell);
  ~AppContext() override;

  // The main window, loaded on first use (its load runs then).
  FrmMain& frmMain();
  bool frmMainLoaded() const { return main_ != nullptr; }
  // Unload request: the main window's unload decides whether it closes (exiting) or
  // goes to the desktop.
  void unloadMain();

  // The splash window, loaded on first use: its load runs the start-up steps.
  FrmSplash& frmSplash();
  bool frmSplashLoaded() const { return splash_ != nullptr; }
  void unloadSplash();

  // The About window, loaded on first use.
  FrmAbout& frmAbout();
  bool frmAboutLoaded() const { return about_ != nullptr; }
  void unloadAbout();

  // The windows of the desktop side, each loaded on first use: the drop window
  // (whose load loads the popup-menu form), the hidden menu form, the popup-menu form.
  FrmShredder& frmShredder();
  bool frmShredderLoaded() const { return shredder_ != nullptr; }
  FrmShredderMenu& frmShredderMenu();
  bool frmShredderMenuLoaded() const { return shredderMenu_ != nullptr; }
  FrmICQStyle& frmICQStyle();
  bool frmICQStyleLoaded() const { return icqStyle_ != nullptr; }
  // Loads the drop window and shows it.
  void showDesktopWindow();
  void unloadContextMenu();    // frmContextMenu
  void unloadDesktopWindow();  // frmShredder
  void unloadShredderMenu();   // frmShredderMenu
  void unloadPopupMenu();      // frmICQStyle
  // The hidden icon window; created again on the next request.
  void unloadIconWindow();

  // True while any window of the program is loaded; the process ends when none is.
  bool anyWindowLoaded() const;
  // Ends the run once an exit order has unloaded the last window (the event loop
  // returns and main() ends). Tests replace it.
  std::function<void()> quitApplication;

  // Switches on the file manager's context-menu entry (called by the main window's
  // load). A failure is shown with the generic three-line message and the load goes
  // on: the program works without the entry.
  void ZEVContextMenu();
  // The hidden window that owns the entry, created on first use.
  FrmContextMenu& frmContextMenu();
  bool frmContextMenuLoaded() const { return contextMenu_ != nullptr; }

  // Start-up: the command line as one text (see commandLineText), the single-instance
  // socket, and how the process ends when it hands over to an earlier instance.
  const QString& commandLine() const { return commandLine_; }
  void setCommandLine(const QString& text) { commandLine_ = text; }
  // The socket name other instances meet on; set before the splash loads.
  QString instanceServerName;
  SingleInstance& instance();
  // The earlier-instance flag: another instance is running.
  bool PrevInstance();
  // Restores and raises the window this program has on screen (for a later
  // instance's request); false when there is none.
  bool raiseVisibleWindow();
  // The one window drag of the title bar and the drop window.
  drag::State windowDrag;

  // Ends the process at once, without running any window's unload. Tests replace it.
  std::function<void()> endProcess;

  // Carries out an exit order. While a file-shredding run or a free-space wipe is going
  // it first asks the run's own "CANCEL?" question (unless ask is false); No keeps the
  // program running; Yes cancels the run and carries out the order once it has stopped.
  void requestExit(std::function<void()> exitOrder, bool ask = true);
  // An exit order is waiting for a run to stop.
  bool exitPending() const { return pendingExit_ != nullptr; }
  // The program is ending: the single-instance socket and the hand-over socket stop
  // listening, and what they have not answered yet is let go of unanswered, so that a
  // later start runs on by itself and a companion takes its paths to it.
  void stopTakingRequests();

  // For tests that run the program itself (ZEV_TEST_BIN_REPORT): after each change of
  // the bin's totals the paths of its rows are written to this file, each ended by a
  // NUL byte.
  QString binReport;

  // Hands a link, a mail address or a file to the desktop; failures show nothing.
  void ShellOpen(const QString& target);
  Shell& shell() { return *shell_; }

  QWidget& mainWindow() override;
  ProgressBar& pbShredder() override;
  QPixmap smallIcon(const QString& path) override;
  void binStateChanged(bool hasItems) override;
  ProgressBar* pbLoad() override;

 private:
  std::unique_ptr<Shell> ownShell_;
  Shell* shell_;
  QString commandLine_;
  std::unique_ptr<SingleInstance> instance_;
  std::unique_ptr<FrmMain> main_;
  std::unique_ptr<FrmSplash> splash_;
  std::unique_ptr<FrmAbout> about_;
  std::unique_ptr<FrmGetAssociatedIcon> icons_;
  std::unique_ptr<FrmContextMenu> contextMenu_;
  std::unique_ptr<DesktopHost> desktopHost_;
  std::unique_ptr<FrmShredder> shredder_;
  std::unique_ptr<FrmShredderMenu> shredderMenu_;
  std::unique_ptr<FrmICQStyle> icqStyle_;
  // After an unload: ends the run when an exit order has left no window.
  void endIfNoWindowLeft();
  // The exit order waiting for the run to stop, with the timer that looks for that.
  std::shared_ptr<PendingExit> pendingExit_;
};

// Routes the stop signals (SIGINT, SIGTERM, SIGHUP) to an exit without a question: a
// run or wipe going is cancelled and cleans up, then the program ends.
void routeStopSignals(AppContext& ctx);

}  // namespace zev
