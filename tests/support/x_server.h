#pragma once
// A virtual X server for the tests that must look at what reaches a real screen or at
// what another process is told (a drag's source). A test program run with
// ZEV_TEST_XSERVER=1 starts one before its application object and ends it after; its
// windows then live on that server. Where none can start, the program stays offscreen
// and those tests skip with the reason.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <cerrno>
#include <cstring>
#include <string>

namespace zev::test {

// Why the X-server tests of this run cannot run (empty when they can).
inline QString xServerMissing() {
  return qEnvironmentVariable("ZEV_TEST_XSERVER_MISSING");
}

class XServer {
 public:
  XServer() = default;
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  ~XServer() { stop(); }

  // Starts Xvfb on a display no one uses (it picks the number itself and writes it to
  // a pipe once it listens), with a white root window so that what a window leaves
  // see-through cannot pass for black. Returns the display name, or empty with *why.
  QByteArray start(QString* why) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      *why = QStringLiteral("no pipe for the X server: %1").arg(QString::fromLocal8Bit(strerror(errno)));
      return {};
    }
    const std::string fd = std::to_string(fds[1]);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      // The server ends with the test program, however that ends.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(0);
      ::fcntl(fds[1], F_SETFD, 0);  // the server's end of the pipe stays open across exec
      const int devnull = ::open("/dev/null", O_RDWR);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x960x24", "-dpi", "96", "-wr",
               "-nolisten", "tcp", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    QByteArray number;
    char c;
    ssize_t n;
    while ((n = ::read(fds[0], &c, 1)) == 1 || (n < 0 && errno == EINTR)) {
      if (n != 1) continue;
      if (c == '\n') break;
      number.append(c);
    }
    ::close(fds[0]);
    if (pid_ < 0 || number.isEmpty()) {
      *why = QStringLiteral("Xvfb could not be started (is the package xvfb installed?)");
      stop();
      return {};
    }
    return ":" + number;
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace zev::test
