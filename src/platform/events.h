#pragma once
// Yielding to the event loop. One function, so tests can hook it (for example to
// press Cancel at a chosen line), and a clock that says when a throttled yield is due.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <utility>

namespace zev {

class EventLoop {
 public:
  // Runs the hook (tests), then the pending events of the loop, unless the loop ran
  // them less than the coalescing interval ago: a loop that yields many times a
  // millisecond then repaints once, not at every yield.
  void doEvents();
  // 0 (the default): the events run at every yield.
  void setCoalescingMicros(int us) { coalesceUs_ = us; }
  uint64_t yields() const { return yields_; }

  // Runs a blocking call (a flush to the disk) on a worker thread while the event loop
  // goes on, so the windows repaint and Cancel can be pressed; returns its result.
  // Events run nested meanwhile, as at a yield; the hook and the count are not touched.
  template <class F>
  static auto whileResponsive(F&& call) -> decltype(call()) {
    auto done = std::async(std::launch::async, std::forward<F>(call));
    waitResponsive(done);
    return done.get();
  }
  // Waits for work already running on another thread (a future) the same way.
  template <class Future>
  static void waitResponsive(const Future& done) {
    // The events run by the clock, not only when a wait times out: a loop of many short
    // waits (one per written chunk) would otherwise never run them.
    do {
      runEventsIfDue();
    } while (done.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready);
  }
  // Runs the pending events (no hook) when they last ran 8 ms ago or more, by a yield
  // or a responsive wait: for waits that are each short but many. Only on the thread of
  // the application object; elsewhere it does nothing.
  static void runEventsIfDue();
  std::function<void()> hook;

 private:
  static void noteEventsRan();
  uint64_t yields_ = 0;
  int coalesceUs_ = 0;
  QElapsedTimer sinceRun_;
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
