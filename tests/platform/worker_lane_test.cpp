#include "platform/worker_lane.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <chrono>
#include <thread>

#include "platform/rt_error.h"

namespace zev {
namespace {

// Results, errors and the thread a call runs on: many short calls in a row (the spin
// hand-over) and the error of a call reaching the caller as the same error.
TEST(WorkerLane, CallsRunInTurnOnTheLaneAndTheirErrorsReachTheCaller) {
  WorkerLane lane;
  const auto self = std::this_thread::get_id();
  int64_t sum = 0;
  for (int i = 1; i <= 20000; ++i) {
    sum += lane.call([&] {
      EXPECT_NE(std::this_thread::get_id(), self);
      return int64_t(i);
    });
  }
  EXPECT_EQ(sum, int64_t(20000) * 20001 / 2);
  try {
    lane.call([] { raiseErrno(ENOSPC, QStringLiteral("modShred")); });
    FAIL() << "no error";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.number(), errorNumberForErrno(ENOSPC));
  }
  EXPECT_EQ(lane.call([] { return 7; }), 7);  // the lane goes on after an error
}

// A call that waits (for the disk, here a sleep) lets the events run: a timer fires
// meanwhile, and a call made from that event runs at once instead of waiting for the
// lane it is itself holding up.
TEST(WorkerLane, EventsRunWhileACallWaitsAndACallFromThemRunsAtOnce) {
  WorkerLane lane;
  int ticks = 0;
  int nested = 0;
  QTimer timer;
  timer.setInterval(5);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    ++ticks;
    nested += lane.call([] { return 1; });
  });
  timer.start();
  lane.call([] { std::this_thread::sleep_for(std::chrono::milliseconds(150)); });
  timer.stop();
  EXPECT_GE(ticks, 5);
  EXPECT_EQ(nested, ticks);
}

}  // namespace
}  // namespace zev
