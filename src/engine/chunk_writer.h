#pragma once
// One chunk of a file at a time written on a worker thread while the window's thread
// goes on: the overwrite channel and the free-space wipe hand their writes here. The
// caller keeps the data alive until the write has been waited for.
#include <cstdint>
#include <future>
#include <utility>

namespace zev {

class ChunkWriter {
 public:
  ChunkWriter() = default;
  ChunkWriter(const ChunkWriter&) = delete;
  ChunkWriter& operator=(const ChunkWriter&) = delete;
  // A write in flight ends before what it uses (descriptor, data) goes.
  ~ChunkWriter() { settle(); }

  // Starts `write` (returns 0 or an errno) on a worker thread. The write before must
  // have been waited for or taken.
  template <class F>
  void start(F&& write) {
    inflight_ = std::async(std::launch::async, std::forward<F>(write)).share();
    ++generation_;
  }
  bool busy() const { return inflight_.valid(); }

  // Waits for the write in flight while the windows stay live (events run meanwhile);
  // its errno, or 0 when none is in flight. An event that takes the write over
  // meanwhile (a clean-up) still lets this wait see its result, and a write started
  // after that is left alone.
  int waitResponsive();
  // Waits without running events: for a clean-up or a close called from an event.
  // Its errno, or 0.
  int settle() noexcept;
  // The write in flight leaves this writer: the caller waits for it (before what it
  // uses goes); the writer is free for the next one at once.
  std::shared_future<int> take() noexcept;

 private:
  std::shared_future<int> inflight_;
  uint64_t generation_ = 0;  // counts starts: tells a write from the one after it
};

}  // namespace zev
