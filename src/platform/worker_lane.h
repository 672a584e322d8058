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

  // Runs `f` on the lane and returns its result; what it throws is thrown here. Called
  // again from an event that runs while a call waits, `f` runs on this thread once the
  // waiting call's job has ended: jobs never overlap.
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

 private:
  template <class J>
  static void invoke(void* job) {
    (*static_cast<J*>(job))();
  }
  void run(void (*fn)(void*), void* job);
  void loop();

  void (*fn_)(void*) = nullptr;
  void* job_ = nullptr;
  bool busy_ = false;  // a call of the owner's thread is in flight
  std::atomic<uint64_t> posted_{0};
  std::atomic<uint64_t> done_{0};
  std::atomic<bool> waiting_{false};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable doneCv_;
  std::thread thread_;
};

}  // namespace zev
