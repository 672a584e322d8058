#include "platform/worker_lane.h"

#include <chrono>

#include "platform/events.h"

namespace zev {

namespace {

using Clock = std::chrono::steady_clock;

// Long enough for a lookup, an open or a small write to come back while the other side
// still spins; short enough that an idle lane costs nothing.
constexpr auto kSpin = std::chrono::microseconds(200);
// A wait past the spin sleeps this long at most between two looks at the events.
constexpr auto kNap = std::chrono::milliseconds(2);

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// Spins until `ready` holds or the spin time is over; true when it holds.
template <class Ready>
bool spinUntil(Ready ready) {
  const auto until = Clock::now() + kSpin;
  for (int i = 0;; ++i) {
    if (ready()) return true;
    relax();
    if ((i & 63) == 63 && Clock::now() >= until) return ready();
  }
}

}  // namespace

WorkerLane::WorkerLane() : thread_([this] { loop(); }) {}

WorkerLane::~WorkerLane() {
  stop_.store(true);
  posted_.fetch_add(1);
  posted_.notify_one();
  thread_.join();
}

void WorkerLane::run(void (*fn)(void*), void* job) {
  // Called from an event while another call waits: that call's job ends first, the
  // events going on meanwhile. Nothing of this call is on the lane yet, so an error of
  // the events may leave at once. Otherwise nothing is in flight and this returns at once.
  waitFor(posted_.load(std::memory_order_acquire));
  fn_ = fn;
  job_ = job;
  const uint64_t ticket = posted_.fetch_add(1, std::memory_order_acq_rel) + 1;
  posted_.notify_one();
  try {
    waitFor(ticket);
  } catch (...) {
    // The job works on the caller's frame, which the error is about to unwind.
    waitQuietly(ticket);
    throw;
  }
}

void WorkerLane::waitFor(uint64_t ticket) {
  if (spinUntil([&] { return finished(ticket); })) return;
  // A long call: the events run meanwhile, as at a yield (a call they make nests here).
  while (!finished(ticket)) {
    if (whileWaiting)
      whileWaiting();
    else
      EventLoop::runEventsIfDue();
    waiting_.store(true);
    {
      std::unique_lock<std::mutex> lock(mutex_);
      doneCv_.wait_for(lock, kNap, [&] { return finished(ticket); });
    }
    waiting_.store(false);
  }
}

void WorkerLane::waitQuietly(uint64_t ticket) noexcept {
  while (!finished(ticket)) {
    waiting_.store(true);
    std::unique_lock<std::mutex> lock(mutex_);
    doneCv_.wait_for(lock, kNap, [&] { return finished(ticket); });
  }
  waiting_.store(false);
}

void WorkerLane::loop() {
  uint64_t seen = 0;
  for (;;) {
    if (!spinUntil([&] { return posted_.load(std::memory_order_acquire) != seen; }))
      posted_.wait(seen, std::memory_order_acquire);
    seen = posted_.load(std::memory_order_acquire);
    if (stop_.load()) return;
    fn_(job_);
    // Ordered before the look at `waiting_` (as the waiter sets it before it looks at
    // `done_`), so a waiter that goes to sleep is always woken.
    done_.store(seen, std::memory_order_seq_cst);
    if (waiting_.load()) {
      std::lock_guard<std::mutex> lock(mutex_);
      doneCv_.notify_all();
    }
  }
}

}  // namespace zev
