/*
 * A process-wide timestamp records when pending events last ran, so both hooked yields and
 * throttled waits can skip processing that ran recently.
 */
#include "platform/events.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>

namespace zev {

namespace {

// Only the window's thread runs the events; a wait on another thread never does.
std::atomic<int64_t> lastEventsNs{0};

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void EventLoop::noteEventsRan() {
  lastEventsNs.store(nowNs(), std::memory_order_relaxed);
}

void EventLoop::runEventsIfDue() {
  const QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() != app->thread()) return;
  // 8,000,000 ns is 8 ms, so a wait polled every 2 ms runs the events at most once per 8 ms.
  if (nowNs() - lastEventsNs.load(std::memory_order_relaxed) < 8'000'000) return;
  QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  noteEventsRan();
}

void EventLoop::doEvents() {
  ++yields_;
  if (hook) hook();
  // With coalescing at 500 us, a yield 200 us after the last run still counts and calls the hook,
  // then returns before processing events.
  if (coalesceUs_ > 0 && sinceRun_.isValid() && sinceRun_.nsecsElapsed() < qint64(coalesceUs_) * 1000) return;
  QCoreApplication::processEvents();
  sinceRun_.start();
  noteEventsRan();
}

}  // namespace zev
