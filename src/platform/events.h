#pragma once
// Yielding to the event loop. One function, so tests can hook it (for example to
// press Cancel at a chosen line), and a clock that says when a throttled yield is due.
#include <QElapsedTimer>
#include <cstdint>
#include <functional>

namespace zev {

class EventLoop {
 public:
  // Runs the hook (tests), then the pending events of the loop.
  void doEvents();
  uint64_t yields() const { return yields_; }
  std::function<void()> hook;

 private:
  uint64_t yields_ = 0;
};

// Lets a long loop yield only once at least `intervalMs` have passed since the last
// yield; 0 means at every call.
class YieldThrottle {
 public:
  explicit YieldThrottle(int intervalMs = 10) : intervalMs_(intervalMs) { clock_.start(); }
  void setInterval(int ms) { intervalMs_ = ms; }
  int interval() const { return intervalMs_; }
  bool due() {
    if (intervalMs_ <= 0) return true;
    if (clock_.elapsed() < intervalMs_) return false;
    clock_.restart();
    return true;
  }
  void reset() { clock_.restart(); }

 private:
  int intervalMs_;
  QElapsedTimer clock_;
};

}  // namespace zev
