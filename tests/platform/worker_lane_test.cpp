#include "platform/worker_lane.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <stdexcept>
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

// A call that waits (for the disk, here a job held until released) lets the events run.
// A call made from one of them waits for the job in flight and then runs on the lane,
// the events going on all the while instead of the window's thread spinning: here the
// outer job is released only by a timer that ticks during that nested wait.
TEST(WorkerLane, ACallFromAnEventWaitsForTheJobInFlightWhileTheEventsGoOn) {
  WorkerLane lane;
  const auto self = std::this_thread::get_id();
  std::atomic<bool> release{false};
  std::atomic<bool> outerDone{false};
  bool nestedWaiting = false;
  bool nestedAfterOuter = false;
  bool nestedOnLane = false;
  int ticksWhileNested = 0;
  QTimer nested;
  nested.setSingleShot(true);
  QObject::connect(&nested, &QTimer::timeout, [&] {
    nestedWaiting = true;
    nestedAfterOuter = lane.call([&] {
      nestedOnLane = std::this_thread::get_id() != self;
      return outerDone.load();
    });
    nestedWaiting = false;
  });
  QTimer ticker;
  ticker.setInterval(1);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    if (nestedWaiting && ++ticksWhileNested == 5) release = true;
  });
  nested.start(1);
  ticker.start();
  lane.call([&] {
    // Bounded, so a lane that starves the events fails here instead of hanging.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!release && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    outerDone = true;
  });
  // The nested call has returned by the time its event handler ends; the outer call may
  // return first only if the nested one was never made.
  for (int i = 0; i < 200 && nestedWaiting; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  ticker.stop();
  EXPECT_GE(ticksWhileNested, 5);
  EXPECT_TRUE(release.load());
  EXPECT_TRUE(nestedAfterOuter);
  EXPECT_TRUE(nestedOnLane);
}

// An error of the events run during a wait reaches the caller only once the job has
// ended (the job works on the caller's frame), also when it comes from the wait of a
// call nested in an event, with both jobs then ended; the lane goes on afterwards.
TEST(WorkerLane, AnErrorOfTheEventsWaitsForTheJobBeforeItReachesTheCaller) {
  for (const bool nestedCall : {false, true}) {
    SCOPED_TRACE(nestedCall ? "thrown in a nested call's wait" : "thrown in the call's wait");
    WorkerLane lane;
    std::atomic<int> running{0};
    std::atomic<bool> thrown{false};
    std::atomic<bool> done[3] = {false, false, false};
    const int target = nestedCall ? 2 : 1;  // the job in flight when the events throw
    // That job is still running when they throw and ends a while after.
    auto job = [&](int which) {
      running = which;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (which == target && !thrown && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      done[which] = true;
    };
    bool nestedMade = false;
    lane.whileWaiting = [&] {
      if (nestedCall && !nestedMade) {
        nestedMade = true;
        lane.call([&] { job(2); });
        return;
      }
      if (running == target) {
        thrown = true;
        throw std::runtime_error("event");
      }
    };
    bool caught = false;
    try {
      lane.call([&] { job(1); });
    } catch (const std::runtime_error&) {
      caught = true;
      EXPECT_TRUE(done[1].load());
      EXPECT_EQ(done[2].load(), nestedCall);
    }
    EXPECT_TRUE(caught);
    lane.whileWaiting = {};
    EXPECT_EQ(lane.call([] { return 7; }), 7);
  }
}

}  // namespace
}  // namespace zev
