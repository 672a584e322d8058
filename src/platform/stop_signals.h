#pragma once
// The program being told to stop (SIGINT, SIGTERM, SIGHUP at logout) arrives as a Qt
// signal on the user-interface thread: the handlers only write the signal number into
// a pipe, which a socket notifier reads in the event loop.
#include <QObject>

class QSocketNotifier;

namespace zev {

class StopSignals : public QObject {
  Q_OBJECT
 public:
  static StopSignals& instance();
  // Installs the handlers (once; later calls do nothing). Until then no signal is caught.
  void install();
  bool installed() const { return notifier_ != nullptr; }

 Q_SIGNALS:
  void stopRequested(int signo);

 private:
  StopSignals() = default;
  void readPipe();
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace zev
