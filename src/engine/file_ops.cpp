#include "engine/file_ops.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <QSet>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "engine/file_identity.h"
#include "platform/events.h"
#include "platform/native_path.h"
#include "platform/posix_io.h"
#include "platform/rt_error.h"

namespace zev::fsops {

namespace {

// 2,048 lines of 4,096 "0" and CR LF (8 MiB, exactly 2,049 pages of 4 KiB), handed to the
// system in one write: whole pages, so the kernel never has to read a page in to
// complete it.
constexpr int kBufferLines = 2048;
const std::vector<char>& lineBlock() {
  static const std::vector<char> block = [] {
    std::vector<char> b(size_t(kBufferLines) * OverwriteChannel::kLineBytes);
    for (int i = 0; i < kBufferLines; ++i) {
      char* line = b.data() + size_t(i) * OverwriteChannel::kLineBytes;
      std::memset(line, '0', OverwriteChannel::kLineChars);
      line[OverwriteChannel::kLineChars] = '\r';
      line[OverwriteChannel::kLineChars + 1] = '\n';
    }
    return b;
  }();
  return block;
}

}  // namespace

QString folderOf(const QString& path) {
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  if (slash < 0) return QStringLiteral(".");
  if (slash == 0) return QStringLiteral("/");
  return path.left(slash);
}

OverwriteChannel::OverwriteChannel() = default;

OverwriteChannel::~OverwriteChannel() {
  close();
}

void OverwriteChannel::adopt(int fd, int64_t toWrite, const QString& source, Seen seen) {
  posix::Fd offered(fd);
  if (fd_) raiseError(err::FileAlreadyOpen, source);
  fd_ = std::move(offered);
  offset_ = 0;
  pending_ = 0;
  seen_ = seen;
  seenChecked_ = false;
  changedSinceSeen_ = false;
  // A lease is broken when another program opens or truncates the file; the break is
  // noticed at the next run of the events and at the end. Its signal is SIGURG, which is
  // ignored unless handled (the default SIGIO would end the program). Refused (the file is
  // open elsewhere, not the user's, or the file system has no leases): the file is read back.
  lease_ = toWrite >= kLeaseFrom && ::fcntl(fd_.get(), F_SETSIG, SIGURG) == 0 &&
           ::fcntl(fd_.get(), F_SETLEASE, F_WRLCK) == 0;
  if (!lease_) return;
  // Held: nothing else opens or cuts the file from now on, so it must be as the look saw it.
  checkSeen();
  if (!leaseWatch_) {
    // Another program's open waits until the lease is let go. The events run at every yield
    // of the line loop, in the waits for a block and in a box's own loop (a box opened from
    // the line loop leaves the loop standing), so a broken lease goes at once wherever the
    // pass waits, not only at its next block.
    leaseWatch_ = std::make_unique<QTimer>();
    leaseWatch_->setInterval(10);
    QObject::connect(leaseWatch_.get(), &QTimer::timeout, [this] {
      if (lease_ && ::fcntl(fd_.get(), F_GETLEASE) != F_WRLCK) dropLease();
      if (!lease_) leaseWatch_->stop();
    });
  }
  leaseWatch_->start();
}

void OverwriteChannel::linesDone() noexcept {
  if (leaseWatch_) leaseWatch_->stop();
}

void OverwriteChannel::checkSeen() noexcept {
  if (seenChecked_) return;
  seenChecked_ = true;
  if (seen_.size < 0) return;
  // One fstat: a file cut and written again since the look (to the same size too) has
  // another data time, and the blocks it let go of hold what was chosen.
  struct stat st;
  changedSinceSeen_ =
      ::fstat(fd_.get(), &st) != 0 || int64_t(st.st_size) != seen_.size ||
      uint64_t(st.st_mtim.tv_sec) * 1000000000ull + uint64_t(st.st_mtim.tv_nsec) != seen_.mtime;
}

void OverwriteChannel::dropLease() noexcept {
  if (!lease_) return;
  ::fcntl(fd_.get(), F_SETLEASE, F_UNLCK);
  lease_ = false;
}

void OverwriteChannel::release() noexcept {
  fd_.reset();
  lease_ = false;
}

void OverwriteChannel::writeLine(const QString& source) {
  if (!fd_) raiseError(err::BadFileName, source);
  if (++pending_ == kBufferLines) flush(source);
}

void OverwriteChannel::flush(const QString& source) {
  if (pending_ == 0) return;
  // Without a lease this is the last moment before the file's data changes hands.
  checkSeen();
  const char* data = lineBlock().data();
  const bool fullBlock = pending_ == kBufferLines;
  size_t left = size_t(pending_) * kLineBytes;
  pending_ = 0;
  const int64_t start = offset_;
  offset_ += int64_t(left);
  if (!fullBlock) {
    // The tail of a file (all of a small one): written here, its write-back left to the
    // pass's sync, which writes thousands of them together.
    if (const int e = posix::writeAll(fd_.get(), data, left, start)) raiseErrno(e, source);
    return;
  }
  // A full block and its write-back hint (so its pages start going to the storage now,
  // not all at the sync; only a hint, the sync still decides) can block for tens of
  // milliseconds on a busy disk: they run on a worker thread while the windows stay
  // live. The block is written and checked before the next line is taken.
  writer_.start([fd = fd_.get(), data, left, start] {
    const int e = posix::writeAll(fd, data, left, start);
    if (e == 0) ::sync_file_range(fd, start, int64_t(left), SYNC_FILE_RANGE_WRITE);
    return e;
  });
  if (const int e = writer_.waitResponsive()) raiseErrno(e, source);
}

bool OverwriteChannel::finish(const QString& source, ObjectInfo* written) {
  if (!fd_) return false;
  try {
    flush(source);
  } catch (...) {
    writer_.settle();
    release();
    throw;
  }
  writer_.settle();
  // In this order: while the lease holds, nothing but this channel writes, so what stat
  // tells is the channel's own. An unbroken lease stays until the close (letting go of it
  // costs a call per file); a broken one goes now, so the other program waits no longer.
  const bool undisturbed = lease_ && ::fcntl(fd_.get(), F_GETLEASE) == F_WRLCK;
  if (statAt(fd_.get(), nullptr, written) != 0) *written = ObjectInfo{};
  if (!undisturbed) dropLease();
  if (written->id.valid() && written->size != offset_) return false;  // grown or cut since
  return !changedSinceSeen_ && (undisturbed || readsAsWritten());
}

bool OverwriteChannel::readsAsWritten() const {
  const std::vector<char>& block = lineBlock();
  const int64_t blockBytes = int64_t(block.size());
  // One buffer per thread that reads back (the lane), kept: most files are small.
  thread_local std::vector<char> buf;
  buf.resize(size_t(std::min<int64_t>(offset_, int64_t(1) << 20)));
  for (int64_t pos = 0; pos < offset_;) {
    // Every write of the channel starts at a multiple of the block: the byte at `pos` is
    // the block's byte at pos modulo its size.
    const int64_t within = pos % blockBytes;
    const size_t want = size_t(std::min<int64_t>({int64_t(buf.size()), blockBytes - within, offset_ - pos}));
    const ssize_t got = ::pread(fd_.get(), buf.data(), want, pos);
    if (got < 0 && errno == EINTR) continue;
    // A descriptor that may not read (another user's file this one may write but not
    // read) cannot tell: what it cannot see is not taken for the channel's own.
    if (got <= 0) return false;
    if (std::memcmp(buf.data(), block.data() + within, size_t(got)) != 0) return false;
    pos += got;
  }
  return true;
}

void OverwriteChannel::closeChecked(const QString& source) {
  if (!fd_) return;
  lease_ = false;  // it goes with the descriptor
  if (const int e = fd_.close()) raiseErrno(e, source);
}

void OverwriteChannel::close() noexcept {
  linesDone();
  if (!fd_) return;
  try {
    flush(QString());
  } catch (...) {
  }
  // Called from an event while a block is being written: the descriptor stays open
  // until that write has ended.
  writer_.settle();
  release();
  pending_ = 0;
}

void SyncSet::add(int fd, uint64_t dev, int64_t tag) {
  for (Fs& f : fs_) {
    if (f.dev == dev) {
      f.tags.push_back(tag);
      return;
    }
  }
  posix::Fd dup(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!dup) {
    // No descriptor to spare: sync this file on its own instead.
    if (::fdatasync(fd) != 0) raiseErrno(errno, QStringLiteral("modShred"));
    return;
  }
  // The nudges sync through an open file description of their own: a write-back error
  // they meet is still reported to the sync of `dup`, which decides.
  posix::Fd nudgeFd(reopenFd(fd, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  fs_.push_back(Fs{dev, std::move(dup), std::move(nudgeFd), {tag}});
}

bool SyncSet::covers(uint64_t dev) const {
  for (const Fs& f : fs_)
    if (f.dev == dev) return true;
  return false;
}

void SyncSet::wrote(int64_t bytes) {
  unsynced_ += bytes;
  if (unsynced_ < (int64_t(32) << 20)) return;
  if (nudging_.valid() && nudging_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
  unsynced_ = 0;
  std::vector<int> fds;
  for (const Fs& f : fs_)
    if (f.nudgeFd) fds.push_back(f.nudgeFd.get());
  if (fds.empty()) return;
  // The descriptors stay open until this ends: closeAll waits for it.
  nudging_ = std::async(std::launch::async, [fds] {
    for (int fd : fds) ::syncfs(fd);
  });
}

void SyncSet::waitNudge() noexcept {
  if (nudging_.valid()) nudging_.wait();
  nudging_ = {};
}

std::vector<int64_t> SyncSet::syncAll(int* firstErrno) {
  waitNudge();
  std::vector<int64_t> failed;
  for (Fs& f : fs_) {
    if (::syncfs(f.fd.get()) != 0) {
      if (firstErrno && failed.empty()) *firstErrno = errno;
      failed.insert(failed.end(), f.tags.begin(), f.tags.end());
    }
  }
  closeAll();
  return failed;
}

void SyncSet::closeAll() noexcept {
  waitNudge();
  fs_.clear();
  unsynced_ = 0;
}

void syncFolders(const std::vector<QString>& folders, const QString& source) {
  std::vector<dev_t> done;
  for (const QString& folder : folders) {
    const QByteArray p = nativePath(folder);
    struct stat st;
    if (::stat(p.constData(), &st) != 0) continue;
    bool seen = false;
    for (dev_t d : done) seen = seen || d == st.st_dev;
    if (seen) continue;
    posix::Fd fd(::open(p.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) continue;
    if (::syncfs(fd.get()) != 0) raiseErrno(errno, source);
    done.push_back(st.st_dev);
  }
}

// The kernel's own file systems: their "files" are settings and views of the running
// system, not anyone's data, and writing "0" lines into them could change the system.
bool isKernelFileSystem(int fd) {
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case PSTOREFS_MAGIC:
    case EFIVARFS_MAGIC:
    case 0x62656570:  // configfs
    case 0x19800202:  // mqueue
      return true;
    default:
      return false;
  }
}

}  // namespace zev::fsops
