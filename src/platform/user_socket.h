#pragma once
// Local sockets that only this user can reach. They live in a folder of the user's
// own (the runtime folder when it is private, else one under the user's cache folder,
// made 0700), never under a name in the shared temporary folder that another user
// could take first. Both ends check who is at the other end (SO_PEERCRED): a listener
// drops another user's connection unread, a caller sends nothing to another user's
// listener.
#include <QObject>
#include <QString>
#include <algorithm>
#include <utility>
#include <vector>

#include "platform/posix_io.h"

class QLocalSocket;
class QSocketNotifier;
class QTimer;

namespace zev::usersocket {

// Why `folder` is not private to this user (empty when it is): it must be a real
// folder (not a link), owned by the user, with no rights for group or others.
QString folderRefusal(const QString& folder);

// The folder for this user's sockets: XDG_RUNTIME_DIR when it is set and private,
// else $XDG_CACHE_HOME (or $HOME/.cache) + "/zev-radazivi", made 0700 when missing.
// RuntimeError 75 naming the folder and the reason when no private folder can be had.
QString socketFolder();

// A socket named `fileName` in socketFolder(); empty when there is no private folder.
QString socketPath(const QString& fileName);

// True when the process at the other end of the connected socket runs as this user.
bool peerIsThisUser(const QLocalSocket& socket);

// Connects to `name` and checks the listener's user. Connected: true. Nothing
// listens, or the folder of `name` is not private, or another user listens: false,
// the socket aborted, and `why` (when given) says which.
enum class Reach { Connected, NoListener, Refused };
Reach connectToThisUser(QLocalSocket& socket, const QString& name, int timeoutMs, QString* why = nullptr);

// A listening socket of this user that never gives up: a failed accept (out of
// descriptors or memory) is tried again a little later, and the socket file is
// removed only by close() or the destructor, and only while it is still this
// listener's. Connections of another user are closed unread, and one whose caller has
// already gone without a word is closed before anything is made for it.
// A connection is a child of the listener and is deleted once it has disconnected;
// nothing else is kept per connection, so that connections that come and go by the
// hundred thousand leave nothing behind. A caller has requestTimeout() to send its
// whole request (until settle()) and kSilentMs to send its first byte; then its
// connection is closed. At most maxConnections() connections are open at a time: at
// the limit one gives way for a new one, the oldest of those that sent nothing first,
// then the oldest with an unfinished request, so that callers that connect faster
// than they are answered cannot push out one that asked.
// close() also ends the connections still open, so that their callers learn at once
// that nobody will answer them.
class Listener : public QObject {
  Q_OBJECT
 public:
  explicit Listener(QObject* parent = nullptr);
  ~Listener() override;

  // Listens on `name` when its folder is private and no live instance of this user
  // listens there; a socket file nobody answers on is replaced. False (with `why`)
  // otherwise.
  bool listen(const QString& name, QString* why = nullptr);
  bool isListening() const { return bool(fd_); }
  void close();

  int openConnections() const { return int(open_.size()); }
  int maxConnections() const { return int(max_); }
  void setMaxConnections(int n) { max_ = std::max(1, n); }
  static constexpr int kDefaultMaxConnections = 64;
  // How long a failed accept waits before it is tried again.
  static constexpr int kRetryMs = 250;
  // How long a caller may take to send its first byte, and its whole request.
  static constexpr int kSilentMs = 2000;
  int requestTimeout() const { return requestMs_; }
  void setRequestTimeout(int ms) { requestMs_ = std::max(kSilentMs, ms); }
  // The request on `socket` was read whole: its connection stays for as long as the
  // answer takes, and gives way at the limit only when all others are settled too.
  void settle(QLocalSocket* socket);

 Q_SIGNALS:
  // A new connection of this user, already open.
  void newConnection(QLocalSocket* socket);

 private:
  // An open connection: what it has sent so far, and until when it may take.
  struct Open {
    QLocalSocket* socket;
    qint64 acceptedMs;
    bool heard;    // a byte of it has arrived
    bool settled;  // its request is complete
  };
  void acceptPending();
  void pauseAccepting();
  void resume();
  void watch();
  void drop(qsizetype index);
  qsizetype indexOf(const QLocalSocket* socket) const;
  bool silent(Open& o) const;
  qsizetype nextToGiveWay();
  posix::Fd fd_;
  QString name_;
  unsigned long long dev_ = 0, ino_ = 0;  // the socket file this listener made
  QSocketNotifier* notifier_ = nullptr;
  QTimer* retry_ = nullptr;
  QTimer* watch_ = nullptr;  // closes connections past their time; runs while any is open
  std::vector<Open> open_;   // oldest first
  qsizetype max_ = kDefaultMaxConnections;
  int requestMs_ = 10000;
};

// Holds an exclusive lock on `name` + ".lock" in its (private) folder while it lives,
// so that what a start does under it is one step for all starts of this user: for
// example the look for a running instance and the start of listening. Waits at most
// `waitMs` for another holder; not held when the folder is not private or the wait
// ran out (the start then goes on unguarded rather than hang).
class FileLock {
 public:
  explicit FileLock(const QString& name, int waitMs = 10000);
  FileLock(FileLock&&) noexcept = default;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  FileLock& operator=(FileLock&&) = delete;
  bool held() const { return bool(fd_); }

 private:
  posix::Fd fd_;  // closing it releases the lock
};

}  // namespace zev::usersocket
