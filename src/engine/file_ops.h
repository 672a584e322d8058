#pragma once
// The file-system steps of the engine: the overwrite channel, syncs, and the file
// systems never touched. Failures raise the runtime error of their errno.
#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <future>
#include <memory>
#include <vector>

#include "engine/chunk_writer.h"
#include "platform/posix_io.h"

class QTimer;

namespace zev::fsops {

// The overwrite channel of a pass: one regular file opened for writing in place and
// filled with "0" lines from its first byte, through one buffer of about 1 MiB.
struct ObjectInfo;

// What a file was when it was looked at, before it was opened. A size of -1 compares nothing.
struct Seen {
  int64_t size = -1;
  uint64_t mtime = 0;  // its data time, nanoseconds
};

class OverwriteChannel {
 public:
  static constexpr int kLineChars = 4096;
  static constexpr int kLineBytes = kLineChars + 2;  // the "0"s, then CR LF

  OverwriteChannel();
  OverwriteChannel(const OverwriteChannel&) = delete;
  OverwriteChannel& operator=(const OverwriteChannel&) = delete;
  ~OverwriteChannel();

  // Takes a regular file opened for writing in place (see openWritable). A file of at least kLeaseFrom bytes
  // to write is held under a write lease: while it holds, no other program has the file open, so none can
  // write to it. A smaller one is read back at its end instead, from the cache, which costs less than the
  // lease's calls. Once the lease is held (without one: right before the first write) the file's size and
  // data time are compared with `seen`: another program that changed it since the look (cut and wrote it
  // again) makes finish false. A broken lease is let go at the next run of the events, also while a box
  // waits, so another program's open never waits for this one longer than that. Window's thread; 55 when
  // the channel is already open.
  static constexpr int64_t kLeaseFrom = int64_t(256) << 10;
  void adopt(int fd, int64_t toWrite, const QString& source, Seen seen = {});
  bool isOpen() const { return bool(fd_); }
  int fd() const { return fd_.get(); }

  // Appends one line; the buffer goes to the file whenever it is full.
  void writeLine(const QString& source);
  // The last line is in: the events no longer watch the lease, so that the file's end (finish and the
  // close) may run on the lane. Window's thread.
  void linesDone() noexcept;
  // Writes what is buffered; a failed write raises. True when the file holds only what this
  // channel wrote, through its whole length: it was as seen when the channel took it, and no
  // other program opened it while the lease held, or (where there was no lease, or it was
  // broken) its size is the end of the last line and every byte read back is the channel's
  // (a descriptor that may not read cannot tell: false). `written` receives what the file is
  // now (its id 0 where stat failed). The lease goes with the close.
  bool finish(const QString& source, ObjectInfo* written);
  // Lets go of the lease now: before this program opens the file again itself (its own
  // open would wait for the lease too).
  void dropLease() noexcept;
  // Closes after finish; a failed close raises.
  void closeChecked(const QString& source);
  // Writes what is buffered, best effort, and closes. Closing a closed channel does nothing.
  // Window's thread.
  void close() noexcept;

 private:
  void flush(const QString& source);
  // The file's size and data time are still the look's; noted once, before the first write.
  void checkSeen() noexcept;
  // Whether every byte from 0 to the channel's offset reads back as the lines written.
  bool readsAsWritten() const;
  // The descriptor goes, and the lease with it.
  void release() noexcept;

  posix::Fd fd_;
  bool lease_ = false;
  Seen seen_;
  bool seenChecked_ = false;
  bool changedSinceSeen_ = false;
  int64_t offset_ = 0;
  int pending_ = 0;  // lines in the buffer
  // While a lease is held: looks at it whenever the events run (boxes included).
  std::unique_ptr<QTimer> leaseWatch_;
  // The full block being written on a worker thread. Last, so that it is destroyed
  // first: a write in flight ends before the descriptor it uses is closed.
  ChunkWriter writer_;
};

// The file systems a pass has written to, each with one descriptor to call syncfs on
// and the rows written there.
class SyncSet {
 public:
  SyncSet() = default;
  SyncSet(const SyncSet&) = delete;
  SyncSet& operator=(const SyncSet&) = delete;
  ~SyncSet() { closeAll(); }

  // Remembers the file system `dev` of the open file `fd` and that row `tag` was written there.
  // The first file of a file system is opened again for the nudges.
  void add(int fd, uint64_t dev, int64_t tag);
  // Whether the file system `dev` has a file in the set already.
  bool covers(uint64_t dev) const;
  // Counts bytes written; every 32 MiB the file systems start writing back on a worker
  // thread (unless the last such write-back still runs), so the pass never piles up
  // dirty pages that stall it in the kernel (a journal commit waits for all of them).
  // Only a nudge, through descriptors of its own: its errors are not this set's, and
  // syncAll still decides.
  void wrote(int64_t bytes);
  // syncfs on each file system; returns the tags of every file system whose sync
  // failed (with *firstErrno set) and forgets them all.
  std::vector<int64_t> syncAll(int* firstErrno);
  bool empty() const { return fs_.empty(); }

 private:
  void closeAll() noexcept;
  void waitNudge() noexcept;
  struct Fs {
    uint64_t dev;
    posix::Fd fd;
    posix::Fd nudgeFd;  // another open file description of the same file, or none
    std::vector<int64_t> tags;
  };
  std::vector<Fs> fs_;
  int64_t unsynced_ = 0;
  std::future<void> nudging_;
};

// syncfs on the file system of each folder named, once per file system; folders that
// no longer exist are passed over. Raises the error of a failed sync.
void syncFolders(const std::vector<QString>& folders, const QString& source);

// Whether the open folder lies on one of the kernel's own file systems (proc, sysfs,
// cgroup, ...): their files are settings of the running system, never anyone's data.
bool isKernelFileSystem(int fd);

// The folder part of a path: everything before its last "/" ("/" for "/x").
QString folderOf(const QString& path);

}  // namespace zev::fsops
