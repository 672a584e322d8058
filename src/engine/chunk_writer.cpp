#include "engine/chunk_writer.h"

#include "platform/events.h"

namespace zev {

int ChunkWriter::waitResponsive() {
  const std::shared_future<int> write = inflight_;
  if (!write.valid()) return 0;
  const uint64_t generation = generation_;
  EventLoop::waitResponsive(write);
  // Unless an event took the write meanwhile and a new one has started since.
  if (generation_ == generation) inflight_ = {};
  return write.get();
}

int ChunkWriter::settle() noexcept {
  const std::shared_future<int> write = std::move(inflight_);
  inflight_ = {};
  if (!write.valid()) return 0;
  write.wait();
  return write.get();
}

std::shared_future<int> ChunkWriter::take() noexcept {
  std::shared_future<int> write = std::move(inflight_);
  inflight_ = {};
  return write;
}

}  // namespace zev
