/*
 * Moves whole buffers through POSIX write and read, retrying signal-interrupted calls and looping
 * over partial transfers; a non-negative offset uses pwrite or pread, leaving the file position
 * alone.
 */
#include "platform/posix_io.h"

#include <unistd.h>

#include <cerrno>

namespace zev::posix {

int writeAll(int fd, const void* data, size_t len, int64_t offset) noexcept {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    const ssize_t n = offset >= 0 ? ::pwrite(fd, p, len, off_t(offset)) : ::write(fd, p, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write that moves no bytes would loop forever, so it ends as EIO.
    if (n == 0) return EIO;
    p += n;
    len -= size_t(n);
    if (offset >= 0) offset += n;
  }
  return 0;
}

size_t readFull(int fd, void* data, size_t len, int64_t offset) noexcept {
  char* p = static_cast<char*>(data);
  size_t got = 0;
  while (got < len) {
    const ssize_t n = offset < 0 ? ::read(fd, p + got, len - got)
                                 : ::pread(fd, p + got, len - got, off_t(offset + int64_t(got)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  return got;
}

void Fd::reset(int fd) noexcept {
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

int Fd::close() noexcept {
  const int fd = release();
  // release() runs first, so the Fd holds nothing afterwards even when close fails.
  if (fd < 0 || ::close(fd) == 0 || errno == EINTR) return 0;
  return errno;
}

}  // namespace zev::posix
