#include "platform/worker_lane.h"

#include <chrono>

#include "platform/events.h"

namespace zev {

namespace {

using Clock = std::chrono::steady_clock;

// Long enough for a lookup, an open or a small write to come back while the other side
// still spins; short enough that an idle lane costs nothing.
constexpr auto kSpin = std::chrono::microseconds(200);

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
  if (busy_) {
    // Called from an event while a call waits: that call's job ends first (the lane
    // never runs two at once), then this one runs here.
    const uint64_t last = posted_.load(std::memory_order_acquire);
    while (done_.load(std::memory_order_acquire) != last) relax();
    fn(job);
    return;
  }
  busy_ = true;
  fn_ = fn;
  job_ = job;
  const uint64_t ticket = posted_.fetch_add(1) + 1;
  posted_.notify_one();
  auto finished = [&] { return done_.load(std::memory_order_acquire) == ticket; };
  if (!spinUntil(finished)) {
    // A long call: the events run meanwhile, as at a yield.
    while (!finished()) {
      EventLoop::runEventsIfDue();
      waiting_.store(true);
      std::unique_lock<std::mutex> lock(mutex_);
      doneCv_.wait_for(lock, std::chrono::milliseconds(2), finished);
      waiting_.store(false);
    }
  }
  busy_ = false;
}

void WorkerLane::loop() {
  uint64_t seen = 0;
  for (;;) {
    if (!spinUntil([&] { return posted_.load(std::memory_order_acquire) != seen; }))
      posted_.wait(seen, std::memory_order_acquire);
    seen = posted_.load(std::memory_order_acquire);
    if (stop_.load()) return;
    fn_(job_);
    done_.store(seen, std::memory_order_release);
    if (waiting_.load()) {
      std::lock_guard<std::mutex> lock(mutex_);
      doneCv_.notify_all();
    }
  }
}

}  // namespace zev
