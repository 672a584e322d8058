#pragma once
// An application context of its own for each test: scripted dialogs, a recording
// shell, a socket name no other test or running program shares, and an end of the
// process that only records.
#include <QApplication>
#include <QDir>
#include <QUuid>

#include "app/app_context.h"
#include "platform/dialogs.h"
#include "platform/shell_open.h"

namespace zev::test {

inline QString uniqueServerName() {
  return QDir::tempPath() + QStringLiteral("/zev-test-") + QUuid::createUuid().toString(QUuid::Id128);
}

struct TestApp {
  explicit TestApp(const QString& serverName = uniqueServerName()) {
    ctx.instanceServerName = serverName;
    ctx.endProcess = [this] { ++ended; };
    ctx.quitApplication = [this] { ++quits; };
  }
  ScriptedDialogService dialogs;
  RecordingShell shell;
  AppContext ctx{dialogs, shell};
  int ended = 0;
  int quits = 0;  // the run's end once an exit order left no window
};

// Windows unloaded with deleteLater are gone after this.
inline void flushDeletes() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

template <class W>
int visibleWindowsOf() {
  int n = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<W*>(w) && w->isVisible()) ++n;
  return n;
}

}  // namespace zev::test
