#pragma once
// The program being told to stop (SIGINT, SIGTERM, SIGHUP at logout). Once the event
// loop carries them out, they arrive as a Qt signal on the user-interface thread: the
// handlers only write the signal number into a pipe, which a socket notifier reads.
// Before that (start-up), a stop signal ends the process at once, as if no handler
// were there, after removing the files named for it (an update not yet handed over).
#include <QByteArray>
#include <QList>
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

  // True: a stop signal ends the process at once (start-up, before the event loop runs).
  // False (the default): it is handed to the event loop as stopRequested.
  void setEndAtOnce(bool atOnce);
  bool endsAtOnce() const;
  // Names in `folder` (a descriptor kept open meanwhile) that a stop signal ending the
  // process at once removes first, in order; a name ending in "/" is a folder, removed
  // only when it is empty. No names: none.
  void setDiscardOnStop(int folder, const QList<QByteArray>& names);

 Q_SIGNALS:
  void stopRequested(int signo);

 private:
  StopSignals() = default;
  void readPipe();
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace zev
