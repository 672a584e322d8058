#include "platform/worker_lane.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <atomic>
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
// meanwhile. A call made from that event waits for the job in flight to end, then runs
// at once on this thread: two jobs never overlap, and the waiting call cannot block it.
TEST(WorkerLane, EventsRunWhileACallWaitsAndACallFromThemFollowsTheJobInFlight) {
  WorkerLane lane;
  std::atomic<bool> outerDone{false};
  int ticks = 0;
  bool tickedDuringJob = false;
  bool nestedAfterJob = true;
  QTimer timer;
  timer.setInterval(5);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (ticks++ == 0) {
      tickedDuringJob = !outerDone.load();
      nestedAfterJob = lane.call([&] { return outerDone.load(); });
    }
  });
  timer.start();
  lane.call([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    outerDone = true;
  });
  timer.stop();
  EXPECT_GE(ticks, 1);
  EXPECT_TRUE(tickedDuringJob);
  EXPECT_TRUE(nestedAfterJob);
}

}  // namespace
}  // namespace zev
