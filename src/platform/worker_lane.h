#pragma once
// A thread of its own for the blocking system calls of the window's thread. One call
// at a time: the caller waits for it while its event loop goes on, so a call that waits
// for the disk (a journal commit, write-back throttling) never stops the windows. Short
// calls are waited for by spinning, so handing one over costs about a microsecond
// instead of a thread start or a sleep and a wake-up.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace zev {

class WorkerLane {
 public:
  WorkerLane();
  ~WorkerLane();
  WorkerLane(const WorkerLane&) = delete;
  WorkerLane& operator=(const WorkerLane&) = delete;

  // Runs `f` on the lane and returns its result; what it throws is thrown here. Calls
  // come from one thread (the window's). A call made from an event that runs while
  // another call waits first waits, running the events, for the job in flight: jobs never
  // overlap. A call never returns, by a result or by an error of the events, while its
  // job still runs: the job works on the caller's frame.
  template <class F>
  auto call(F&& f) -> decltype(f()) {
    using R = decltype(f());
    std::exception_ptr error;
    if constexpr (std::is_void_v<R>) {
      auto job = [&] {
        try {
          f();
        } catch (...) {
          error = std::current_exception();
        }
      };
      run(&invoke<decltype(job)>, &job);
      if (error) std::rethrow_exception(error);
    } else {
      std::optional<R> out;
      auto job = [&] {
        try {
          out.emplace(f());
        } catch (...) {
          error = std::current_exception();
        }
      };
      run(&invoke<decltype(job)>, &job);
      if (error) std::rethrow_exception(error);
      return std::move(*out);
    }
  }

  // Runs the events while a call waits past its spin; tests replace it. Empty: the
  // pending events of the loop, when due (EventLoop::runEventsIfDue).
  std::function<void()> whileWaiting;

 private:
  template <class J>
  static void invoke(void* job) {
    (*static_cast<J*>(job))();
  }
  void run(void (*fn)(void*), void* job);
  // Until the job of `ticket` has ended: a spin, then the events between short sleeps.
  void waitFor(uint64_t ticket);
  // The same without the events (an error of the events is on its way out).
  void waitQuietly(uint64_t ticket) noexcept;
  bool finished(uint64_t ticket) const { return done_.load(std::memory_order_acquire) >= ticket; }
  void loop();

  // Written by the caller only while no job is in flight; read by the lane for the job
  // posted after them.
  void (*fn_)(void*) = nullptr;
  void* job_ = nullptr;
  std::atomic<uint64_t> posted_{0};
  std::atomic<uint64_t> done_{0};
  std::atomic<bool> waiting_{false};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable doneCv_;
  std::thread thread_;
};

}  // namespace zev
