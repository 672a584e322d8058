#include "platform/stop_signals.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace zev {

namespace {
// The handler may run on any thread, so what it reads is atomic (not volatile, which
// orders nothing between threads) and lock-free (an atomic with a lock inside would not
// be safe in a handler).
static_assert(std::atomic<int>::is_always_lock_free);
int gPipe[2] = {-1, -1};
std::atomic<int> gAtOnce{0};
// The names to remove before ending at once, each ended by NUL, the list by an empty
// name, relative to the folder descriptor beside them (none: index -1). A new list is
// written into the slot not in use and then chosen with one store, so a handler on any
// thread never reads a half-made list.
struct Discard {
  int folder = -1;
  char names[4 * PATH_MAX] = {};
};
Discard gDiscard[2];
std::atomic<int> gDiscardIndex{-1};

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void onSignal(int signo) {
  const int saved = errno;
  if (gAtOnce.load(std::memory_order_acquire) != 0) {
    const int i = gDiscardIndex.load(std::memory_order_acquire);
    if (i >= 0) {
      for (const char* name = gDiscard[i].names; *name; name += std::strlen(name) + 1) {
        const size_t n = std::strlen(name);
        // A folder goes only when empty.
        ::unlinkat(gDiscard[i].folder, name, name[n - 1] == '/' ? AT_REMOVEDIR : 0);
      }
    }
    // The default action ends the process as the signal says, once this handler returns.
    ::signal(signo, SIG_DFL);
    ::raise(signo);
    errno = saved;
    return;
  }
  const unsigned char b = static_cast<unsigned char>(signo);
  [[maybe_unused]] const ssize_t n = ::write(gPipe[1], &b, 1);
  errno = saved;
}

}  // namespace

StopSignals& StopSignals::instance() {
  static StopSignals* s = new StopSignals;  // lives for the process, like the handlers
  return *s;
}

void StopSignals::install() {
  if (notifier_) return;
  if (::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_ = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &StopSignals::readPipe);
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  for (int s : kStopSignals) sigaddset(&sa.sa_mask, s);
  sa.sa_flags = SA_RESTART;
  for (int s : kStopSignals) ::sigaction(s, &sa, nullptr);
}

void StopSignals::setEndAtOnce(bool atOnce) {
  gAtOnce.store(atOnce ? 1 : 0, std::memory_order_release);
}

bool StopSignals::endsAtOnce() const {
  return gAtOnce.load(std::memory_order_acquire) != 0;
}

void StopSignals::setDiscardOnStop(int folder, const QList<QByteArray>& names) {
  qsizetype total = 1;
  for (const QByteArray& n : names) {
    if (n.isEmpty() || n.contains('\0')) total = sizeof Discard::names;
    total += n.size() + 1;
  }
  if (folder < 0 || names.isEmpty() || total > qsizetype(sizeof Discard::names)) {
    gDiscardIndex.store(-1, std::memory_order_release);
    return;
  }
  const int next = gDiscardIndex.load(std::memory_order_relaxed) == 0 ? 1 : 0;
  Discard& to = gDiscard[next];
  to.folder = folder;
  char* at = to.names;
  for (const QByteArray& n : names) {
    std::memcpy(at, n.constData(), size_t(n.size()));
    at += n.size();
    *at++ = '\0';
  }
  *at = '\0';
  gDiscardIndex.store(next, std::memory_order_release);
}

void StopSignals::readPipe() {
  unsigned char buf[64];
  for (;;) {
    const ssize_t n = ::read(gPipe[0], buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) Q_EMIT stopRequested(buf[i]);
  }
}

}  // namespace zev
