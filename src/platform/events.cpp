#include "platform/events.h"

#include <QCoreApplication>

namespace zev {

void EventLoop::doEvents() {
  ++yields_;
  if (hook) hook();
  QCoreApplication::processEvents();
}

}  // namespace zev
