// ZEV Radazivi: securely wipe files, folders, and free space with no chance for recovery.
#include <QApplication>

#include "app/app_context.h"
#include "app/frm_main.h"
#include "freespace/free_space_page.h"
#include "platform/stop_signals.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("ZEV Radazivi"));
  zev::QtDialogService dialogs;
  zev::AppContext ctx(dialogs);

  // Told to stop: a running free-space wipe cleans up and quits once it has unwound
  // (the page handles that itself); otherwise quit at once.
  zev::StopSignals::instance().install();
  QObject::connect(&zev::StopSignals::instance(), &zev::StopSignals::stopRequested, &app, [&ctx] {
    if (!ctx.frmMainLoaded() || !ctx.frmMain().freeSpace()->wipeRunning()) QCoreApplication::quit();
  });

  ctx.frmMain().show();
  return QApplication::exec();
}
