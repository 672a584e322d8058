#include "platform/user_socket.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstring>

#include "platform/native_path.h"
#include "platform/posix_io.h"
#include "platform/rt_error.h"

namespace zev::usersocket {

namespace {
const QString kSource = QStringLiteral("UserSocket");

// How often open connections are looked at for their time.
constexpr int kWatchMs = 250;

qint64 nowMs() {
  return QDeadlineTimer::current().deadline();
}

void say(QString* why, const QString& text) {
  if (why) *why = text;
}

QString folderOf(const QString& name) {
  const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
  return slash <= 0 ? QStringLiteral("/") : name.left(slash);
}

// mkdir for one folder, 0700; an existing one is checked by the caller.
void makeFolder(const QString& folder) {
  if (::mkdir(nativePath(folder).constData(), 0700) != 0 && errno != EEXIST) raiseErrno(errno, kSource);
}
}  // namespace

QString folderRefusal(const QString& folder) {
  struct stat st {};
  if (::lstat(nativePath(folder).constData(), &st) != 0)
    return QStringLiteral("%1: %2").arg(displayText(folder), QString::fromLocal8Bit(::strerror(errno)));
  if (!S_ISDIR(st.st_mode)) return QStringLiteral("%1 is not a folder").arg(displayText(folder));
  if (st.st_uid != ::geteuid())
    return QStringLiteral("%1 belongs to user %2, not to you").arg(displayText(folder)).arg(st.st_uid);
  if ((st.st_mode & 077) != 0)
    return QStringLiteral("%1 can be reached by other users (mode %2)")
        .arg(displayText(folder))
        .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
  return {};
}

QString socketFolder() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (runtime.startsWith(QLatin1Char('/')) && folderRefusal(runtime).isEmpty()) return runtime;
  // No private runtime folder (unset, or one that is not this user's, as after su):
  // a folder of the user's own under the cache folder.
  QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
  if (!cache.startsWith(QLatin1Char('/'))) {
    const QString home = qEnvironmentVariable("HOME");
    if (!home.startsWith(QLatin1Char('/')))
      throw RuntimeError(err::PathFileAccess, kSource,
                         QStringLiteral("No private folder for the socket: HOME is not set"));
    cache = home + QStringLiteral("/.cache");
    makeFolder(cache);
  }
  const QString folder = cache + QStringLiteral("/zev-radazivi");
  makeFolder(folder);
  const QString refusal = folderRefusal(folder);
  if (!refusal.isEmpty())
    throw RuntimeError(err::PathFileAccess, kSource,
                       QStringLiteral("No private folder for the socket: ") + refusal);
  return folder;
}

QString socketPath(const QString& fileName) {
  try {
    return socketFolder() + QLatin1Char('/') + fileName;
  } catch (const RuntimeError&) {
    return {};
  }
}

bool peerIsThisUser(const QLocalSocket& socket) {
  ucred cred{};
  socklen_t len = sizeof cred;
  const int fd = int(socket.socketDescriptor());
  if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

Reach connectToThisUser(QLocalSocket& socket, const QString& name, int timeoutMs, QString* why) {
  if (name.isEmpty()) {
    say(why, QStringLiteral("no private folder for the socket"));
    return Reach::Refused;
  }
  const QString refusal = folderRefusal(folderOf(name));
  if (!refusal.isEmpty()) {
    say(why, refusal);
    return Reach::Refused;
  }
  socket.connectToServer(name);
  if (socket.state() != QLocalSocket::ConnectedState && !socket.waitForConnected(timeoutMs)) {
    socket.abort();
    say(why, QStringLiteral("nothing listens on %1").arg(displayText(name)));
    return Reach::NoListener;
  }
  if (!peerIsThisUser(socket)) {
    socket.abort();
    say(why, QStringLiteral("%1 is held by another user").arg(displayText(name)));
    return Reach::Refused;
  }
  return Reach::Connected;
}

Listener::Listener(QObject* parent) : QObject(parent) {
  retry_ = new QTimer(this);
  retry_->setSingleShot(true);
  retry_->setInterval(kRetryMs);
  connect(retry_, &QTimer::timeout, this, &Listener::resume);
  watch_ = new QTimer(this);
  watch_->setInterval(kWatchMs);
  connect(watch_, &QTimer::timeout, this, &Listener::watch);
}

Listener::~Listener() {
  close();
}

bool Listener::listen(const QString& name, QString* why) {
  if (isListening()) return true;
  if (name.isEmpty()) {
    say(why, QStringLiteral("no private folder for the socket"));
    return false;
  }
  const QByteArray native = nativePath(name);
  sockaddr_un addr{};
  if (native.size() >= qsizetype(sizeof addr.sun_path)) {
    say(why, QStringLiteral("the socket name %1 is too long").arg(displayText(name)));
    return false;
  }
  // A live instance of this user keeps its name.
  {
    QLocalSocket probe;
    QString probeWhy;
    const Reach r = connectToThisUser(probe, name, 1000, &probeWhy);
    probe.abort();
    if (r == Reach::Connected) {
      say(why, QStringLiteral("another instance listens on %1").arg(displayText(name)));
      return false;
    }
    if (r == Reach::Refused && !folderRefusal(folderOf(name)).isEmpty()) {
      say(why, probeWhy);
      return false;
    }
  }
  // A socket file nobody of this user answers on was left behind by an instance that
  // is gone (or put there by someone else): it is replaced.
  if (::unlink(native.constData()) != 0 && errno != ENOENT) {
    say(why, QStringLiteral("%1: %2").arg(displayText(name), QString::fromLocal8Bit(::strerror(errno))));
    return false;
  }
  posix::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, native.constData(), size_t(native.size()));
  struct stat st {};
  if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::chmod(native.constData(), 0600) != 0 || ::lstat(native.constData(), &st) != 0 ||
      ::listen(fd.get(), SOMAXCONN) != 0) {
    const int e = errno;
    if (fd) ::unlink(native.constData());
    say(why, QStringLiteral("%1: %2").arg(displayText(name), QString::fromLocal8Bit(::strerror(e))));
    return false;
  }
  fd_ = std::move(fd);
  name_ = name;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  notifier_ = new QSocketNotifier(qintptr(fd_.get()), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &Listener::acceptPending);
  return true;
}

void Listener::close() {
  if (!fd_) return;
  delete notifier_;
  notifier_ = nullptr;
  retry_->stop();
  // Only the file this listener made: a name taken over meanwhile stays. Removed before
  // the socket closes, so that a caller that finds no listener also finds the name free.
  const QByteArray native = nativePath(name_);
  struct stat st {};
  if (::lstat(native.constData(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == dev_ && st.st_ino == ino_)
    ::unlink(native.constData());
  // Callers still queued are refused; those taken in learn that nobody will answer.
  fd_.reset();
  watch_->stop();
  for (const Open& o : std::exchange(open_, {})) {
    o.socket->abort();
    o.socket->deleteLater();
  }
}

void Listener::settle(QLocalSocket* socket) {
  const qsizetype i = indexOf(socket);
  if (i >= 0) open_[size_t(i)].settled = true;
}

qsizetype Listener::indexOf(const QLocalSocket* socket) const {
  for (size_t i = 0; i < open_.size(); ++i)
    if (open_[i].socket == socket) return qsizetype(i);
  return -1;
}

// Closes the connection at `index` and forgets it at once; the socket goes with the
// next turn of the event loop.
void Listener::drop(qsizetype index) {
  QLocalSocket* s = open_[size_t(index)].socket;
  open_.erase(open_.begin() + index);
  s->abort();
  s->deleteLater();
}

// Nothing of the caller has arrived: not seen by Qt, not waiting in the system's buffer.
bool Listener::silent(Open& o) const {
  if (o.heard) return false;
  int waiting = 0;
  if (o.socket->bytesAvailable() > 0 ||
      (::ioctl(int(o.socket->socketDescriptor()), FIONREAD, &waiting) == 0 && waiting > 0))
    o.heard = true;
  return !o.heard;
}

qsizetype Listener::nextToGiveWay() {
  for (size_t i = 0; i < open_.size(); ++i)
    if (!open_[i].settled && silent(open_[i])) return qsizetype(i);
  for (size_t i = 0; i < open_.size(); ++i)
    if (!open_[i].settled) return qsizetype(i);
  return 0;
}

void Listener::watch() {
  const qint64 now = nowMs();
  std::vector<QPointer<QLocalSocket>> late;
  for (Open& o : open_) {
    if (o.settled) continue;
    const qint64 age = now - o.acceptedMs;
    if (age >= requestMs_ || (age >= kSilentMs && silent(o))) late.emplace_back(o.socket);
  }
  for (const QPointer<QLocalSocket>& s : late) {
    const qsizetype i = s ? indexOf(s) : -1;
    if (i >= 0) drop(i);
  }
  if (open_.empty()) watch_->stop();
}

// Also runs while descriptors may still be out (see pauseAccepting).
__attribute__((no_sanitize("vptr"))) void Listener::resume() {
  if (!fd_) return;
  notifier_->setEnabled(true);
  acceptPending();
}

// Runs while the process may have no descriptor left, where the sanitizer's own type
// check of a member call cannot open the pipe it needs and would report a false fault.
__attribute__((no_sanitize("vptr"))) void Listener::pauseAccepting() {
  notifier_->setEnabled(false);
  retry_->start();
}

void Listener::acceptPending() {
  // A batch at a time, so that connections let go of are deleted in between.
  for (int batch = 0; fd_ && batch < max_; ++batch) {
    const int c = ::accept4(fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      // Out of descriptors or memory (EMFILE, ENFILE, ENOBUFS, ENOMEM), or anything
      // else: the socket stays, and the queue is looked at again a little later.
      pauseAccepting();
      return;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
      ::close(c);  // another user's: dropped unread
      continue;
    }
    // A caller that has already gone (or whose connection failed) without sending a
    // byte is owed nothing: closed before any object is made for it.
    char first;
    const ssize_t peeked = ::recv(c, &first, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
      ::close(c);
      continue;
    }
    // At the limit one connection gives way (see the class): a caller that holds
    // connections open cannot keep a new one out, nor push out one that asked.
    if (qsizetype(open_.size()) >= max_) drop(nextToGiveWay());
    auto* s = new QLocalSocket(this);
    if (!s->setSocketDescriptor(qintptr(c), QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
      ::close(c);
      delete s;
      continue;
    }
    open_.push_back({s, nowMs(), peeked > 0, false});
    connect(s, &QLocalSocket::readyRead, this, [this, s] {
      const qsizetype i = indexOf(s);
      if (i >= 0) open_[size_t(i)].heard = true;
    });
    connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
    connect(s, &QObject::destroyed, this, [this, s] {
      const qsizetype i = indexOf(s);
      if (i >= 0) open_.erase(open_.begin() + i);
    });
    if (!watch_->isActive()) watch_->start();
    Q_EMIT newConnection(s);
  }
}

FileLock::FileLock(const QString& name, int waitMs) {
  if (name.isEmpty() || !folderRefusal(folderOf(name)).isEmpty()) return;
  posix::Fd fd(::open(nativePath(name + QStringLiteral(".lock")).constData(),
                      O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return;
  for (int waited = 0;; waited += 20) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
      fd_ = std::move(fd);
      return;
    }
    if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= waitMs) return;
    ::usleep(20000);
  }
}

}  // namespace zev::usersocket
