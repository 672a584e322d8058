#pragma once
// The program being told to stop (SIGINT, SIGTERM, SIGHUP at logout). Once the event
// loop carries them out, they arrive as a Qt signal on the user-interface thread: the
// handlers only write the signal number into a pipe, which a socket notifier reads.
// Before that (start-up), a stop signal ends the process at once, as if no handler
// were there, after removing the one file named for it (a partial download).
#include <QByteArray>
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
  // A file that a stop signal ending the process at once removes first, and then the
  // folder made for it (only when that is left empty); empty: none.
  void setDiscardOnStop(const QByteArray& path, const QByteArray& folder = {});

 Q_SIGNALS:
  void stopRequested(int signo);

 private:
  StopSignals() = default;
  void readPipe();
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace zev
