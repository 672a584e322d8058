// ZEV Radazivi: securely wipe files, folders, and free space with no chance for recovery.
#include <QApplication>
#include <QTimer>

#include "app/app_context.h"
#include "app/frm_main.h"
#include "app/frm_splash.h"
#include "app/mod_command_line.h"
#include "desktop/frm_icq_style.h"
#include "desktop/frm_shredder.h"
#include "freespace/free_space_page.h"
#include "platform/stop_signals.h"
#include "update/frm_auto_update.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("ZEV Radazivi"));
  zev::QtDialogService dialogs;
  zev::AppContext ctx(dialogs);
  ctx.setCommandLine(zev::commandLineText(argc, argv));

  // Told to stop: a running free-space wipe cleans up and quits once it has unwound
  // (the page handles that itself); otherwise quit at once. Either way the program is
  // really exiting, so the main window lets the quit close it instead of going to the
  // desktop (a refused close would cancel the quit).
  zev::StopSignals::instance().install();
  QObject::connect(&zev::StopSignals::instance(), &zev::StopSignals::stopRequested, &app, [&ctx] {
    ctx.g.gExiting = true;
    if (!ctx.frmMainLoaded() || !ctx.frmMain().freeSpace()->wipeRunning()) QCoreApplication::quit();
  });

  // The update check comes first: a disable notice or an installed update ends the run.
  if (zev::runUpdateCheck(ctx) == zev::UpdateOutcome::Exit) return 0;

  // The splash window: its load hands over to an earlier instance (and ends this
  // process), or starts normally or in desktop mode; it is then shown and unloaded.
  ctx.frmSplash();
  ctx.frmSplash().show();
  ctx.unloadSplash();

  // Words on the command line other than "/hide" leave no window: the run ends.
  if (!ctx.frmMainLoaded()) return 0;
  // The run ends when an exit order has unloaded the last window, not when the last
  // window on screen closes: in desktop mode only the drop window is on screen.
  QApplication::setQuitOnLastWindowClosed(false);
  // For scripts/run's screenshot: the drop window's popup menu opens by itself.
  if (qEnvironmentVariableIsSet("ZEV_OPEN_DESKTOP_POPUP"))
    QTimer::singleShot(1000, &app, [&ctx] {
      if (ctx.frmShredderLoaded() && ctx.frmShredder().isVisible()) ctx.frmICQStyle().OpenPopup();
    });
  return QApplication::exec();
}
