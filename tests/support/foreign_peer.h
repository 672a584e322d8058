#pragma once
// Another user at the other end of a local socket. A forked child takes user 65534
// (nobody) as its effective user, which is what the socket's peer credentials show,
// while its file-system user stays 0, so it still reaches a socket in root's private
// folder: the test then shows that the peer check alone turns it away. Root only.
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstring>

namespace zev::test {

constexpr uid_t kOtherUid = 65534;

inline bool canActAsAnotherUser() {
  return ::geteuid() == 0;
}

inline sockaddr_un unixAddress(const QByteArray& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.constData(), std::min(size_t(path.size()), sizeof a.sun_path - 1));
  return a;
}

// In the child only (raw system calls: the child of a threaded process).
inline void becomeOtherUserKeepingFiles() {
  if (::syscall(SYS_setresuid, 0, kOtherUid, 0) != 0) ::_exit(9);
  ::syscall(SYS_setfsuid, 0);
}

// The child's exit status; the event loop runs meanwhile (the parent may be serving
// the socket). -1 when it did not end in time (it is then killed).
inline int waitForChild(pid_t pid, int timeoutMs = 10000) {
  QElapsedTimer clock;
  clock.start();
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (clock.elapsed() > timeoutMs) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Connects to `path` (as another user when `foreign`), sends `request` and waits for
// an answer. Exit status: 0 closed without a byte back, 1 answered, 2 no connection.
inline pid_t connectAndAsk(const QByteArray& path, const QByteArray& request, bool foreign) {
  const sockaddr_un addr = unixAddress(path);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (foreign) becomeOtherUserKeepingFiles();
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) ::_exit(2);
  if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) < 0)
    ::_exit(0);  // already dropped
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 5000) <= 0) ::_exit(3);
  char c;
  ::_exit(::read(fd, &c, 1) > 0 ? 1 : 0);
}

// Listens on `path` as another user for `ms` milliseconds, taking every connection.
// Returns once it listens. Exit status: 0 when no byte reached it, 1 otherwise. The
// socket file stays (the name may have been taken over meanwhile).
inline pid_t listenAsOtherUser(const QByteArray& path, int ms) {
  const sockaddr_un addr = unixAddress(path);
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    becomeOtherUserKeepingFiles();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 8) != 0)
      ::_exit(2);
    if (::write(ready[1], "r", 1) != 1) ::_exit(2);
    bool gotBytes = false;
    for (int left = ms; left > 0; left -= 100) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int c = ::accept(fd, nullptr, nullptr);
      if (c < 0) continue;
      pollfd q{c, POLLIN, 0};
      char buf[64];
      if (::poll(&q, 1, 300) > 0 && ::read(c, buf, sizeof buf) > 0) gotBytes = true;
      ::close(c);
    }
    ::_exit(gotBytes ? 1 : 0);
  }
  ::close(ready[1]);
  pollfd p{ready[0], POLLIN, 0};
  char c;
  if (::poll(&p, 1, 5000) <= 0 || ::read(ready[0], &c, 1) != 1) {
    ::close(ready[0]);
    return -1;
  }
  ::close(ready[0]);
  return pid;
}

}  // namespace zev::test
