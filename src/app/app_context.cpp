/*
 * AppContext is the Runtime the whole program runs in. It keeps each window in its own unique_ptr
 * slot, creating and loading it on first request and handing it to the event loop for deletion on
 * unload. While the program is exiting, the unload that leaves no slot filled quits the
 * application. The desktop windows are given a DesktopLink, which forwards their requests back
 * here. The context also keeps the single-instance link, which raises a visible window when
 * another start activates it, and the shell that opens targets. On every bin change it rewrites
 * the bin's report file.
 */
#include "app/app_context.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <cstdio>

#include "app/frm_about.h"
#include "app/frm_main.h"
#include "app/frm_splash.h"
#include "bin/bin_page.h"
#include "bin/frm_get_associated_icon.h"
#include "bin/grid_rows.h"
#include "controls/flex_grid.h"
#include "controls/progress_bar.h"
#include "controls/shell_open.h"
#include "desktop/desktop_host.h"
#include "desktop/frm_context_menu.h"
#include "desktop/frm_icq_style.h"
#include "desktop/frm_shredder.h"
#include "desktop/frm_shredder_menu.h"
#include "desktop/menu_states.h"
#include "platform/native_path.h"
#include "platform/rt_error.h"
#include "platform/shell_menu.h"
#include "platform/single_instance.h"

namespace zev {

namespace {
// A window is unloaded from inside its own handlers (the About window's button), so
// it is deleted once the event loop is back, never under its own feet.
// A window's single instance, created and loaded on first use. The slot is filled
// before the load runs, so a load that reaches its own window finds it.
template <class W, class Owner>
W& loadOnce(std::unique_ptr<W>& slot, Owner& owner) {
  if (!slot) {
    slot = std::make_unique<W>(owner);
    slot->Form_Load();
  }
  return *slot;
}

template <class W>
void unload(std::unique_ptr<W>& w) {
  if (!w) return;
  // Releasing empties the slot at once, so anyWindowLoaded and the next loadOnce see no window
  // while the old object still waits for deletion.
  W* gone = w.release();
  gone->hide();
  gone->deleteLater();
}
// The desktop windows' view of the application.
class DesktopLink : public DesktopHost {
 public:
  // The link only holds a reference; it is owned by desktopHost_, so it lives exactly as long as
  // the context. Its window getters load on demand through the context.
  explicit DesktopLink(AppContext& ctx) : ctx_(ctx) {}
  Runtime& runtime() override { return ctx_; }
  BinPage& binPage() override { return *ctx_.frmMain().bin(); }
  Shell& shell() override { return ctx_.shell(); }
  drag::State& windowDrag() override { return ctx_.windowDrag; }
  QWidget& mainWindow() override { return ctx_.mainWindow(); }
  void showAbout() override { ctx_.frmAbout().show(); }
  FrmShredder& frmShredder() override { return ctx_.frmShredder(); }
  FrmShredderMenu& frmShredderMenu() override { return ctx_.frmShredderMenu(); }
  FrmICQStyle& frmICQStyle() override { return ctx_.frmICQStyle(); }
  void unloadAbout() override { ctx_.unloadAbout(); }
  void unloadMain() override { ctx_.unloadMain(); }
  void unloadContextMenu() override { ctx_.unloadContextMenu(); }
  void unloadDesktopWindow() override { ctx_.unloadDesktopWindow(); }
  void unloadShredderMenu() override { ctx_.unloadShredderMenu(); }
  void unloadPopupMenu() override { ctx_.unloadPopupMenu(); }
  void exitProgram(std::function<void()> exitOrder) override { ctx_.requestExit(std::move(exitOrder)); }

 private:
  AppContext& ctx_;
};
}  // namespace

AppContext::AppContext(DialogService& dialogs)
    : Runtime(dialogs),
      ownShell_(std::make_unique<DesktopShell>()),
      shell_(ownShell_.get()),
      desktopHost_(std::make_unique<DesktopLink>(*this)) {
  // Set before instance() first runs, because the SingleInstance is built lazily from this name.
  instanceServerName = SingleInstance::defaultServerName();
  // The hourglass of long walks, on the screen.
  showMousePointer = [](int before, int now) {
    // Only a change to or from 11 acts: entering 11 pushes the wait cursor and leaving it pops it,
    // so pushes and pops stay paired. Other changes are ignored.
    if (!QGuiApplication::instance()) return;
    if (now == 11)
      QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    else if (before == 11)
      QGuiApplication::restoreOverrideCursor();
  };
  // Long runs yield several times per file; running the events (and repainting) at
  // most once a millisecond keeps the windows live and costs the writing little.
  events().setCoalescingMicros(1000);
  // Flushes every C stream, then ends with _exit(0), which skips destructors and atexit handlers.
  endProcess = [] {
    std::fflush(nullptr);
    ::_exit(0);
  };
  quitApplication = [] { QCoreApplication::quit(); };
}

// Drops the shell it made itself, so the caller's shell must outlive this context.
AppContext::AppContext(DialogService& dialogs, Shell& shell) : AppContext(dialogs) {
  ownShell_.reset();
  shell_ = &shell;
}

AppContext::~AppContext() = default;

FrmMain& AppContext::frmMain() {
  return loadOnce(main_, *this);
}

void AppContext::unloadMain() {
  // Only an exiting unload lets the main window close; it is then gone.
  if (main_ && main_->close()) {
    unload(main_);
    endIfNoWindowLeft();
  }
}

FrmSplash& AppContext::frmSplash() {
  return loadOnce(splash_, *this);
}

void AppContext::unloadSplash() {
  unload(splash_);
}

FrmAbout& AppContext::frmAbout() {
  return loadOnce(about_, *this);
}

void AppContext::unloadAbout() {
  unload(about_);
}

FrmShredder& AppContext::frmShredder() {
  return loadOnce(shredder_, *desktopHost_);
}

FrmShredderMenu& AppContext::frmShredderMenu() {
  return loadOnce(shredderMenu_, *desktopHost_);
}

FrmICQStyle& AppContext::frmICQStyle() {
  return loadOnce(icqStyle_, *desktopHost_);
}

void AppContext::showDesktopWindow() {
  frmShredder().show();
}

void AppContext::unloadContextMenu() {
  unload(contextMenu_);
  endIfNoWindowLeft();
}

void AppContext::unloadDesktopWindow() {
  unload(shredder_);
  endIfNoWindowLeft();
}

void AppContext::unloadShredderMenu() {
  unload(shredderMenu_);
  endIfNoWindowLeft();
}

void AppContext::unloadPopupMenu() {
  unload(icqStyle_);
  endIfNoWindowLeft();
}

// Example: exiting with the main window gone but the desktop window still loaded does nothing
// until that window's unload calls here.
void AppContext::endIfNoWindowLeft() {
  if (g.gExiting && !anyWindowLoaded()) quitApplication();
}

void AppContext::unloadIconWindow() {
  icons_.reset();
}

// Counts the seven window slots; the icon window and the instance link do not keep the program
// alive.
bool AppContext::anyWindowLoaded() const {
  return main_ || splash_ || about_ || contextMenu_ || shredder_ || shredderMenu_ || icqStyle_;
}

void AppContext::ZEVContextMenu() {
  // A RuntimeError from the menu becomes a critical box built by threeLineMessage instead of
  // propagating.
  try {
    frmContextMenu().ZEVContextMenu();
  } catch (const RuntimeError& e) {
    dialogs().msgBox(threeLineMessage(e), MsgButtons::OK, MsgIcon::Critical);
  }
}

FrmContextMenu& AppContext::frmContextMenu() {
  // Built without Form_Load; the lambdas resolve the main window's bin and pages only when called,
  // so creating the menu does not load the main window.
  if (!contextMenu_) {
    ContextMenuMainWindow main{
        [this]() -> BinPage& { return *frmMain().bin(); },
        [this](int index) -> QWidget& { return *frmMain().picPage.at(size_t(index)); }};
    contextMenu_ = std::make_unique<FrmContextMenu>(*this, std::move(main));
  }
  return *contextMenu_;
}

SingleInstance& AppContext::instance() {
  if (!instance_) {
    instance_ = std::make_unique<SingleInstance>(instanceServerName);
    // The answer to an activation is whether any window could be raised.
    instance_->onActivate = [this] { return raiseVisibleWindow(); };
  }
  return *instance_;
}

bool AppContext::PrevInstance() {
  return instance().earlierInstanceRunning();
}

bool AppContext::raiseVisibleWindow() {
  // The main window when it is on screen, else whichever window stands in for it.
  QWidget* candidates[] = {main_.get(), shredder_.get(), about_.get(), splash_.get()};
  for (QWidget* w : candidates) {
    if (!w || !w->isVisible()) continue;
    if (w->isMinimized()) w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    w->show();
    w->raise();
    w->activateWindow();
    return true;
  }
  return false;
}

void AppContext::ShellOpen(const QString& target) {
  shell_->open(target);
}

QWidget& AppContext::mainWindow() {
  return frmMain();
}

ProgressBar& AppContext::pbShredder() {
  return *frmShredder().pbShredder;
}

QPixmap AppContext::smallIcon(const QString& path) {
  // Made once and kept until unloadIconWindow; the result is the window's pixSmall after the
  // lookup.
  if (!icons_) icons_ = std::make_unique<FrmGetAssociatedIcon>();
  icons_->GetIconFolder(path);
  return icons_->pixSmall;
}

void AppContext::binStateChanged(bool hasItems) {
  // The desktop windows are always updated; the report is written only with a report path and a
  // loaded main window.
  ShowBinState(*desktopHost_, hasItems);
  if (binReport.isEmpty() || !main_) return;
  QByteArray paths;
  const FlexGrid& rows = *main_->bin()->fgFiles;
  // Rows 1 to rows()-2 are the files, so a grid of 4 rows writes rows 1 and 2, each path as native
  // bytes ended by a NUL.
  for (int64_t r = 1; r <= rows.rows() - 2; ++r) paths += nativePath(rows.textMatrix(r, col::Path)) + '\0';
  try {
    // Failures are swallowed, so a bin change never stops on the report.
    writeFileIfChanged(binReport, paths, 0600);
  } catch (const RuntimeError&) {
  }
}

ProgressBar* AppContext::pbLoad() {
  // Never creates the splash; returns null when it is not loaded.
  return splash_ ? splash_->pbLoad : nullptr;
}

}  // namespace zev
