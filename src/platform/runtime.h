#pragma once
// What every area needs of the application: the dialog service, the event loop, the
// module-level variables, and the windows other than its own. The application
// context (app/) is the one implementation; each test builds its own.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

#include "platform/dialogs.h"
#include "platform/events.h"

class QWidget;

namespace zev {

class ProgressBar;

// A 1-based list of words or paths: slot 0 is present and empty; the count is gNumArgs.
using ArgumentList = QStringList;

// The module-level variables.
struct Globals {
  bool gCancel = false;
  bool gExiting = false;
  int gNumArgs = 0;
};

class Runtime {
 public:
  explicit Runtime(DialogService& dialogs) : dialogs_(dialogs) {}
  virtual ~Runtime() = default;
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Globals g;
  DialogService& dialogs() { return dialogs_; }
  EventLoop& events() { return events_; }
  void doEvents() { events_.doEvents(); }

  // The screen's mouse pointer: 11 hourglass, 0 default.
  void setMousePointer(int pointer);
  int mousePointer() const { return mousePointer_; }
  // Puts a change of the pointer on the screen (set by the application; none in tests).
  std::function<void(int before, int now)> showMousePointer;

  // Version of the running program.
  static int versionMajor();
  static int versionMinor();
  static int versionRevision();

 private:
  DialogService& dialogs_;
  EventLoop events_;
  int mousePointer_ = 0;
};

}  // namespace zev
