#include "platform/events.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <thread>

namespace zev {
namespace {

// Many short responsive waits in a row (one per written chunk) must still let the
// events run by the clock: each wait alone ends before it would time out.
TEST(EventLoop, ManyShortResponsiveWaitsLetATimerFire) {
  int ticks = 0;
  QTimer timer;
  timer.setInterval(5);
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start();
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 300) {
    EventLoop::whileResponsive([] { std::this_thread::sleep_for(std::chrono::microseconds(700)); });
  }
  timer.stop();
  EXPECT_GE(ticks, 10);
}

}  // namespace
}  // namespace zev
