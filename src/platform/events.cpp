#include "platform/events.h"

#include <QCoreApplication>

namespace zev {

namespace {

// The window's thread is the only one that runs the events.
int64_t lastEventsNs = 0;

int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void EventLoop::noteEventsRan() {
  lastEventsNs = nowNs();
}

void EventLoop::runEventsIfDue() {
  if (nowNs() - lastEventsNs < 8'000'000) return;
  QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  noteEventsRan();
}

void EventLoop::doEvents() {
  ++yields_;
  if (hook) hook();
  if (coalesceUs_ > 0 && sinceRun_.isValid() && sinceRun_.nsecsElapsed() < qint64(coalesceUs_) * 1000) return;
  QCoreApplication::processEvents();
  sinceRun_.start();
  noteEventsRan();
}

}  // namespace zev
