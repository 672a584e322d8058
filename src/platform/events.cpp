#include "platform/events.h"

#include <QCoreApplication>

namespace zev {

void EventLoop::doEvents() {
  ++yields_;
  if (hook) hook();
  if (coalesceUs_ > 0 && sinceRun_.isValid() && sinceRun_.nsecsElapsed() < qint64(coalesceUs_) * 1000) return;
  QCoreApplication::processEvents();
  sinceRun_.start();
}

}  // namespace zev
