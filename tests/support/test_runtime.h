#pragma once
// A runtime for tests of one area: scripted dialogs, a plain main window, the drop
// window's bar on its own, blank icons. Each test builds its own.
#include <QPixmap>
#include <QWidget>
#include <memory>

#include "bin/bin_host.h"
#include "controls/progress_bar.h"
#include "freespace/free_space_host.h"
#include "platform/dialogs.h"
#include "platform/runtime.h"

namespace zev::test {

class TestRuntime : public Runtime, public BinHost, public FreeSpaceHost {
 public:
  TestRuntime() : Runtime(scripted) {}
  ScriptedDialogService scripted;
  QWidget window;
  ProgressBar desktopBar;
  int binStateCalls = 0;
  bool lastBinState = false;
  ProgressBar* loadBar = nullptr;

  QWidget& mainWindow() override { return window; }
  ProgressBar& pbShredder() override { return desktopBar; }
  QPixmap smallIcon(const QString&) override {
    QPixmap p(16, 16);
    p.fill(Qt::transparent);
    return p;
  }
  void binStateChanged(bool hasItems) override {
    ++binStateCalls;
    lastBinState = hasItems;
  }
  ProgressBar* pbLoad() override { return loadBar; }
};

}  // namespace zev::test
