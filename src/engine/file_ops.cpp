#include "engine/file_ops.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSet>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/native_path.h"
#include "platform/posix_io.h"
#include "platform/rt_error.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif
#include <sys/syscall.h>

namespace zev::fsops {

namespace {

// A path without its trailing "/" (but "/" stays), so that O_NOFOLLOW applies to
// the entry itself and not to what a link at that name points to.
QByteArray entryPath(const QString& path) {
  QByteArray p = nativePath(path);
  while (p.size() > 1 && p.endsWith('/')) p.chop(1);
  return p;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

int renameat2Call(const char* from, const char* to) {
#ifdef SYS_renameat2
  return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE));
#else
  errno = ENOSYS;
  return -1;
#endif
}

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

void setAttributesNormal(const QString& path, const QString& source) {
  const QByteArray p = entryPath(path);
  // O_PATH opens the entry itself, link or not, without needing any permission on it.
  Fd fd(::open(p.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) raiseErrno(errno, source);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) raiseErrno(errno, source);
  const bool dir = S_ISDIR(st.st_mode);
  if (!(S_ISREG(st.st_mode) || dir) || st.st_uid != ::geteuid()) return;
  const mode_t want = dir ? S_IRWXU : (S_IRUSR | S_IWUSR);
  if ((st.st_mode & want) == want) return;
  const mode_t mode = (st.st_mode & 07777) | want;
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd.get());
  if (::chmod(proc, mode) == 0) return;
  if (errno != ENOENT) raiseErrno(errno, source);
  // No /proc: change the entry by name once it is still the same regular file or folder.
  struct stat again;
  if (::lstat(p.constData(), &again) != 0) raiseErrno(errno, source);
  if (again.st_dev != st.st_dev || again.st_ino != st.st_ino) return;
  if (::chmod(p.constData(), mode) != 0) raiseErrno(errno, source);
}

void renameNoReplace(const QString& from, const QString& to, bool isFolder, const QString& source) {
  const QByteArray f = entryPath(from);
  const QByteArray t = entryPath(to);
  if (renameat2Call(f.constData(), t.constData()) == 0) return;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) raiseErrno(errno, source);
  // The file system cannot rename without replacing: a file gets a second link under
  // the new name (which fails when the name exists), then loses the old one.
  if (!isFolder) {
    if (::link(f.constData(), t.constData()) == 0) {
      if (::unlink(f.constData()) == 0) return;
      const int e = errno;
      ::unlink(t.constData());
      raiseErrno(e, source);
    }
    if (errno == EEXIST || errno == ENOENT) raiseErrno(errno, source);
  }
  struct stat st;
  if (::lstat(t.constData(), &st) == 0) raiseError(err::FileExists, source);
  if (errno != ENOENT) raiseErrno(errno, source);
  if (::rename(f.constData(), t.constData()) != 0) raiseErrno(errno, source);
}

void OverwriteChannel::open(const QString& path, const QString& source) {
  if (fd_ >= 0) raiseError(err::FileAlreadyOpen, source);
  const QByteArray p = entryPath(path);
  // No O_TRUNC: the old blocks must be overwritten, not freed. O_NONBLOCK so that a
  // FIFO put in the file's place cannot hang the open; fstat then refuses it.
  const int fd = ::open(p.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) raiseErrno(errno, source);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    raiseErrno(e, source);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    raiseError(err::PathFileAccess, source);
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  fd_ = fd;
  offset_ = 0;
  pending_ = 0;
  presentLength_ = st.st_size;
}

void OverwriteChannel::writeLine(const QString& source) {
  if (fd_ < 0) raiseError(err::BadFileName, source);
  if (++pending_ == kBufferLines) flush(source);
}

void OverwriteChannel::flush(const QString& source) {
  if (pending_ == 0) return;
  const char* data = lineBlock().data();
  size_t left = size_t(pending_) * kLineBytes;
  pending_ = 0;
  const int64_t start = offset_;
  if (const int e = posix::writeAll(fd_, data, left, offset_)) raiseErrno(e, source);
  offset_ += int64_t(left);
  // Start writing this block back now rather than leaving it all to the sync at the
  // end of the pass; only a hint, the sync still decides.
  ::sync_file_range(fd_, start, offset_ - start, SYNC_FILE_RANGE_WRITE);
}

void OverwriteChannel::closeChecked(const QString& source) {
  if (fd_ < 0) return;
  try {
    flush(source);
  } catch (...) {
    ::close(fd_);
    fd_ = -1;
    throw;
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) raiseErrno(errno, source);
}

void OverwriteChannel::close() noexcept {
  if (fd_ < 0) return;
  try {
    flush(QString());
  } catch (...) {
  }
  ::close(fd_);
  fd_ = -1;
  pending_ = 0;
}

void SyncSet::add(int fd, int64_t tag) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return;
  for (Fs& f : fs_) {
    if (f.dev == st.st_dev) {
      f.tags.push_back(tag);
      return;
    }
  }
  const int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) {
    // No descriptor to spare: sync this file on its own instead.
    if (::fdatasync(fd) != 0) raiseErrno(errno, QStringLiteral("modShred"));
    return;
  }
  fs_.push_back(Fs{st.st_dev, dup, {tag}});
}

std::vector<int64_t> SyncSet::syncAll(int* firstErrno) {
  std::vector<int64_t> failed;
  for (Fs& f : fs_) {
    if (::syncfs(f.fd) != 0) {
      if (firstErrno && failed.empty()) *firstErrno = errno;
      failed.insert(failed.end(), f.tags.begin(), f.tags.end());
    }
  }
  closeAll();
  return failed;
}

void SyncSet::closeAll() noexcept {
  for (Fs& f : fs_) ::close(f.fd);
  fs_.clear();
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
    Fd fd(::open(p.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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
