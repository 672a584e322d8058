// ZEV Radazivi: securely wipe files, folders, and free space with no chance for recovery.
#include <QApplication>
#include <QTimer>

#include "app/app_context.h"
#include "app/frm_main.h"
#include "app/frm_splash.h"
#include "app/mod_command_line.h"
#include "controls/qt_dialogs.h"
#include "desktop/frm_icq_style.h"
#include "desktop/frm_shredder.h"
#include "freespace/free_space_page.h"
#include "platform/stop_signals.h"
#include "update/frm_auto_update.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // From the first moment a stop signal ends the program at once: nothing that needs a
  // clean-up runs before the event loop (a partial download removes itself).
  zev::StopSignals& stop = zev::StopSignals::instance();
  stop.setEndAtOnce(true);
  stop.install();
  QApplication::setApplicationName(QStringLiteral("ZEV Radazivi"));
  zev::QtDialogService dialogs;
  zev::AppContext ctx(dialogs);
  ctx.setCommandLine(zev::commandLineText(argc, argv));
  ctx.binReport = qEnvironmentVariable("ZEV_TEST_BIN_REPORT");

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

  // From here a stop signal is an exit order: a file-shredding run or a free-space wipe
  // going is cancelled and cleans up first, then the program ends.
  zev::routeStopSignals(ctx);
  stop.setEndAtOnce(false);
  return QApplication::exec();
}
