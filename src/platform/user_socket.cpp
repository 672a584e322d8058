#include "platform/user_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <cerrno>
#include <cstring>

#include "platform/native_path.h"
#include "platform/rt_error.h"

namespace zev::usersocket {

namespace {
const QString kSource = QStringLiteral("UserSocket");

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

bool listenPrivately(QLocalServer& server, const QString& name, QString* why) {
  if (name.isEmpty()) {
    say(why, QStringLiteral("no private folder for the socket"));
    return false;
  }
  if (nativePath(name).size() >= qsizetype(sizeof(sockaddr_un{}.sun_path))) {
    say(why, QStringLiteral("the socket name %1 is too long").arg(displayText(name)));
    return false;
  }
  // The server puts its socket in place by renaming it over whatever file has the
  // name, so a live instance of this user is asked first: its name is never taken.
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
  server.setSocketOptions(QLocalServer::UserAccessOption);
  // A socket file nobody of this user answers on was left behind by an instance that
  // is gone (or put there by someone else): it is replaced.
  QLocalServer::removeServer(name);
  if (!server.listen(name)) {
    say(why, server.errorString());
    return false;
  }
  return true;
}

QLocalSocket* nextConnectionOfThisUser(QLocalServer& server) {
  while (QLocalSocket* s = server.nextPendingConnection()) {
    if (peerIsThisUser(*s)) return s;
    s->abort();
    s->deleteLater();
  }
  return nullptr;
}

}  // namespace zev::usersocket
