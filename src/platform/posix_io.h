#pragma once
// Small POSIX file steps shared by every area that writes to the disk.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace zev::posix {

// Writes all `len` bytes at the file position (or at `offset` when it is not negative),
// retrying after signals. Returns 0, or the errno of the failed write (EIO for a write
// that made no progress).
int writeAll(int fd, const void* data, size_t len, int64_t offset = -1) noexcept;

// Reads up to `len` bytes from the file position (or from `offset` when it is not
// negative), retrying after signals, until the end of the file or an error. Returns the
// bytes read (what was read before an error counts).
size_t readFull(int fd, void* data, size_t len, int64_t offset = -1) noexcept;

// An owned file descriptor, closed when it goes out of scope.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held (if any) and takes `fd`.
  void reset(int fd = -1) noexcept;
  // Closes the descriptor now and tells how that went: 0, or the errno of the close (a
  // delayed write error shows here). EINTR counts as closed: the descriptor is gone.
  int close() noexcept;

 private:
  int fd_ = -1;
};

}  // namespace zev::posix
