#pragma once
// An application context of its own for each test: scripted dialogs, a recording
// shell, a socket name no other test or running program shares, and an end of the
// process that only records.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QUuid>
#include <QWidget>

#include "app/app_context.h"
#include "app/frm_main.h"
#include "controls/shell_open.h"
#include "platform/dialogs.h"

namespace zev::test {

// In the test program's private runtime folder (test_main.cpp sets it).
inline QString uniqueServerName() {
  return qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/zev-test-") +
         QUuid::createUuid().toString(QUuid::Id128);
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

// A test with an application of its own and its main window.
class MainWindowTest : public ::testing::Test {
 protected:
  TestApp app;
  AppContext& ctx = app.ctx;
  FrmMain& m = ctx.frmMain();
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
