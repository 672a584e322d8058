#include "engine/wipe_files.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>

#include "platform/events.h"
#include "platform/native_path.h"

namespace zev {

namespace {

constexpr int kBufferBytes = 1 << 20;  // lines reach the file in chunks of about 1 MiB
const QString kIoSource = QStringLiteral("ZEV Radazivi");

// The mount the drive list found for the drive, as an object of it would show it.
fsops::ObjectInfo mountOf(const WipeDrive& d) {
  fsops::ObjectInfo m;
  m.id.dev = d.device;
  m.mountId = d.mountId;
  return m;
}

// The object behind `fd` lies on the drive, through the mount the list found.
bool onDrive(int fd, const WipeDrive& d) {
  fsops::ObjectInfo o;
  return fsops::statAt(fd, nullptr, &o) == 0 && fsops::sameMount(o, mountOf(d));
}

// The effective user may create and delete files in the folder.
bool writable(int dirfd) {
  return ::faccessat(dirfd, ".", W_OK | X_OK, AT_EACCESS) == 0;
}

// A folder opened for use as a base (openat, unlinkat), never through a link.
int openFolderAt(int dirfd, const QString& path) {
  return ::openat(dirfd, nativePath(path).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

WipeStopped notMounted(const WipeDrive& d) {
  return WipeStopped(err::DiskNotReady,
                     QStringLiteral("The drive %1 is no longer mounted: its free space was "
                                    "not wiped.")
                         .arg(displayText(d.mountPoint)));
}

WipeStopped readOnly(const WipeDrive& d) {
  return WipeStopped(err::PathFileAccess,
                     QStringLiteral("The drive %1 is read-only: its free space cannot be wiped.")
                         .arg(displayText(d.mountPoint)));
}

WipeStopped notAFolder(const QString& folder, const WipeDrive& d) {
  return WipeStopped(err::PathFileAccess, QStringLiteral("The wipe folder %1 is a link or not a folder: the "
                                                         "free space of the drive %2 was not wiped.")
                                              .arg(displayText(folder), displayText(d.mountPoint)));
}

WipeStopped notOnDrive(const QString& folder, const WipeDrive& d) {
  return WipeStopped(
      err::PathFileAccess,
      QStringLiteral("The wipe folder %1 is not on the drive %2: its free space was not wiped.")
          .arg(displayText(folder), displayText(d.mountPoint)));
}

WipeStopped noFolder(const QString& folder, const WipeDrive& d) {
  return WipeStopped(
      err::PathFileAccess,
      QStringLiteral("You may not create or write in the folder %1, and your home folder is not "
                     "on the drive %2: its free space cannot be wiped.")
          .arg(displayText(folder), displayText(d.mountPoint)));
}

// The block device's name behind the file system of `fd` ("loop3", "sda1", "dm-0"),
// from its device number; empty when the system does not tell.
QByteArray blockDeviceName(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  const QByteArray link =
      "/sys/dev/block/" + QByteArray::number(major(st.st_dev)) + ':' + QByteArray::number(minor(st.st_dev));
  char target[4096];
  const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
  if (n <= 0) return {};
  const QByteArray path(target, qsizetype(n));
  return path.mid(path.lastIndexOf('/') + 1);
}

// ext4's cluster size: its block size, or with bigalloc the cluster size its superblock
// names (readable by root only; `block` otherwise).
int64_t ext4ClusterBytes(const QByteArray& device, int64_t block) {
  const QByteArray path = "/dev/" + device;
  posix::Fd fd(::open(path.constData(), O_RDONLY | O_CLOEXEC));
  unsigned char sb[1024];
  if (!fd || ::pread(fd.get(), sb, sizeof sb, 1024) != ssize_t(sizeof sb)) return block;
  auto le32 = [&](int at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | sb[at + i];
    return v;
  };
  const bool bigalloc = (le32(0x64) & 0x200) != 0;  // s_feature_ro_compat
  if ((le32(0x38) & 0xffff) != EXT4_SUPER_MAGIC || !bigalloc || le32(0x1C) > 20) return block;
  return int64_t(1024) << le32(0x1C);  // s_log_cluster_size
}

// The clusters ext4 holds back for itself (its reserved_clusters: 2 % of the drive up
// to 4,096 clusters), which no file is ever given, in clusters and bytes; 0 elsewhere.
void ext4HeldBack(int fd, int64_t block, int64_t* clusters, int64_t* bytes) {
  *clusters = *bytes = 0;
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0 || fs.f_type != EXT4_SUPER_MAGIC) return;
  const QByteArray device = blockDeviceName(fd);
  if (device.isEmpty() || device.contains('/')) return;
  QFile f(QStringLiteral("/sys/fs/ext4/") + QString::fromLocal8Bit(device) +
          QStringLiteral("/reserved_clusters"));
  if (!f.open(QIODevice::ReadOnly)) return;
  bool ok = false;
  const int64_t n = f.readAll().trimmed().toLongLong(&ok);
  if (!ok || n <= 0) return;
  *clusters = n;
  *bytes = n * ext4ClusterBytes(device, block);
}

}  // namespace

WipeStopped::WipeStopped(int number, const QString& message) : RuntimeError(number, kIoSource, message) {}

WipeFiles::WipeFiles() : write_(writeToTheEnd) {}

int WipeFiles::writeToTheEnd(int fd, const void* data, size_t len) noexcept {
  // Near the full disk a file system refuses a large write whole when it cannot reserve
  // room for all of it (xfs, ext4): the rest then goes a page at a time, and the last
  // page in halves down to the smallest block a file system has, so the file takes
  // every block still handed out.
  constexpr size_t kPage = 4096, kSmallestBlock = 512;
  const char* p = static_cast<const char*>(data);
  size_t piece = len;
  while (len > 0) {
    const ssize_t n = ::write(fd, p, std::min(piece, len));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSPC && piece > kSmallestBlock) {
        piece = piece > kPage ? kPage : piece / 2;
        continue;
      }
      return errno;
    }
    if (n == 0) return EIO;
    p += n;
    len -= size_t(n);
  }
  return 0;
}

QString WipeFiles::fileName(int64_t n) {
  return QString::number(n).rightJustified(4, QLatin1Char('0'));
}

QStringList WipeFiles::created() const {
  QStringList out;
  for (const Created& c : created_) out << pathText(c.name);
  return out;
}

void WipeFiles::prepareFolder(const WipeDrive& drive, const QString& fallback) {
  if (folder_)
    checkFolder();
  else
    openFolder(drive, fallback);
}

void WipeFiles::openFolder(const WipeDrive& drive, const QString& fallback) {
  drive_ = drive;
  const QString temp = drive.mountPoint == QLatin1String("/") ? QStringLiteral("/Temp")
                                                              : drive.mountPoint + QStringLiteral("/Temp");
  // The mount point must still be the root of the drive the list found there: after an
  // unmount it is a plain folder of the file system below.
  posix::Fd mount(openFolderAt(AT_FDCWD, drive.mountPoint));
  if (!mount && errno == EACCES) throw noFolder(temp, drive);  // the user may not even reach it
  if (!mount || !onDrive(mount.get(), drive)) throw notMounted(drive);
  struct statvfs sv {};
  if (::fstatvfs(mount.get(), &sv) == 0 && (sv.f_flag & ST_RDONLY)) throw readOnly(drive);

  // <mount>/Temp, created when missing; an existing one is used only when it is a real
  // folder of this drive.
  int e = ::mkdirat(mount.get(), "Temp", 0777) == 0 ? 0 : errno;
  if (e == 0 || e == EEXIST) {
    posix::Fd t(openFolderAt(mount.get(), QStringLiteral("Temp")));
    if (!t) {
      if (errno == ELOOP || errno == ENOTDIR) throw notAFolder(temp, drive);
      raiseErrno(errno, kIoSource);
    }
    if (!onDrive(t.get(), drive)) throw notOnDrive(temp, drive);
    if (writable(t.get())) {
      folder_ = std::move(t);
      folderPath_ = temp;
      return;
    }
    e = EACCES;
  }
  if (e == EROFS) throw readOnly(drive);
  if (e != EACCES && e != EPERM) raiseWriteError(e);

  // The user may not write there (an ordinary user wiping /): a folder of their own on
  // the same drive serves instead.
  if (!fallback.isEmpty()) {
    posix::Fd h(openFolderAt(AT_FDCWD, fallback));
    fsops::ObjectInfo home;
    if (h && fsops::statAt(h.get(), nullptr, &home) == 0 && home.uid == ::geteuid() &&
        fsops::sameMount(home, mountOf(drive)) && writable(h.get())) {
      folder_ = std::move(h);
      folderPath_ = fallback;
      return;
    }
  }
  throw noFolder(temp, drive);
}

void WipeFiles::checkFolder() const {
  fsops::ObjectInfo mount;
  if (fsops::statAt(AT_FDCWD, nativePath(drive_.mountPoint).constData(), &mount) != 0 ||
      !fsops::sameMount(mount, mountOf(drive_)))
    throw notMounted(drive_);
  if (!onDrive(folder_.get(), drive_)) throw notOnDrive(folderPath_, drive_);
}

int64_t WipeFiles::createFile(int64_t n) {
  if (file_) raiseError(err::FileAlreadyOpen, kIoSource);
  if (!folder_) raiseError(err::PathNotFound, kIoSource);
  for (;; ++n) {
    const QByteArray name = nativePath(fileName(n));
    // Only a new file: an existing name (the user's own file, a link) is left alone.
    const int fd =
        ::openat(folder_.get(), name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      raiseWriteError(errno);
    }
    file_.reset(fd);
    ++fileCount_;
    fsops::ObjectInfo id;
    if (const int e = fsops::statAt(fd, nullptr, &id)) raiseErrno(e, kIoSource);
    created_.push_back({name, id});
    buffer_.truncate(0);
    buffer_.reserve(kBufferBytes);
    return n;
  }
}

void WipeFiles::write(const QByteArray& line) {
  if (!file_) raiseError(err::BadFileName, kIoSource);
  if (buffer_.size() + line.size() > kBufferBytes) flush();
  buffer_.append(line);
}

void WipeFiles::flush() {
  const uint64_t file = fileCount_;
  const int e = writer_.waitResponsive();
  // A clean-up run by an event meanwhile took the file (and waited for its write).
  if (!file_ || fileCount_ != file) return;
  if (e != 0) {
    buffer_.clear();
    raiseWriteError(e);
  }
  if (buffer_.isEmpty()) return;
  // The chunk is written while the next one fills; the writer is called for one chunk
  // at a time, in order.
  // Two buffers take turns: the one written before fills again, so no chunk costs a
  // new allocation and its page faults. The write holds a share of its chunk, so a
  // buffer still being written is never filled (it would be copied first).
  std::swap(buffer_, writing_);
  buffer_.truncate(0);
  buffer_.reserve(kBufferBytes);
  writer_.start([writer = &write_, fd = file_.get(), chunk = writing_] {
    return (*writer)(fd, chunk.constData(), size_t(chunk.size()));
  });
}

void WipeFiles::closeFile() {
  if (!file_) return;
  const uint64_t file = fileCount_;
  flush();
  // Every byte is written before the file's size is noted and it is synced.
  const int e = writer_.waitResponsive();
  if (!file_ || fileCount_ != file) return;
  if (e != 0) raiseWriteError(e);
  noteSize(file_.get());
  // The data must reach the drive before the file is deleted, or the free space is
  // never overwritten. The flush runs while the windows stay responsive; the file
  // leaves the pass's hands first, so a clean-up run meanwhile cannot close it.
  posix::Fd fd = std::move(file_);
  const int syncError =
      EventLoop::whileResponsive([raw = fd.get()] { return ::fdatasync(raw) == 0 ? 0 : errno; });
  const int closeError = fd.close();
  if (syncError != 0) raiseWriteError(syncError);
  if (closeError != 0) raiseWriteError(closeError);
}

void WipeFiles::cleanup() {
  // Everything the clean-up works on leaves the object before the first wait: a
  // clean-up started by an event meanwhile (a cancel, a stop request) finds nothing to
  // do, and nothing is flushed, closed or deleted twice.
  posix::Fd file = std::move(file_);
  std::shared_future<int> write = writer_.take();
  posix::Fd folder = std::move(folder_);
  std::vector<Created> created = std::move(created_);
  created_.clear();
  buffer_.clear();
  if (!file && !folder) {
    // The note belongs to the clean-up that is running, if any; else to none.
    if (!cleaning_) unreachedNote_.clear();
    return;
  }
  struct Cleaning {
    bool& flag;
    explicit Cleaning(bool& f) : flag(f) { flag = true; }
    ~Cleaning() { flag = false; }
  } cleaning(cleaning_);
  // The flush of a partly written file (about 1 GB at the full disk) and the deletions
  // run while the windows stay responsive. What was written, also the part of a file
  // that met the full disk, reaches the drive before the file goes.
  const Space space = EventLoop::whileResponsive([&] {
    // The chunk being written ends before the file is synced, measured and deleted.
    if (write.valid()) write.wait();
    if (file) {
      ::fdatasync(file.get());
      fsops::ObjectInfo now;
      if (!created.empty() && fsops::statAt(file.get(), nullptr, &now) == 0)
        created.back().id.size = now.size;
      file.reset();
    }
    if (!folder) return Space{};
    for (const Created& c : created) {
      fsops::ObjectInfo now;
      if (fsops::statAt(folder.get(), c.name.constData(), &now) == 0 && sameCreated(now, c.id))
        ::unlinkat(folder.get(), c.name.constData(), 0);
    }
    return measure(folder.get());
  });
  unreachedNote_ = unreachedText(drive_, space);
}

WipeFiles::Space WipeFiles::space() const {
  if (folder_) return measure(folder_.get());
  posix::Fd mount(openFolderAt(AT_FDCWD, drive_.mountPoint));
  if (!mount || !onDrive(mount.get(), drive_)) return {};
  return measure(mount.get());
}

WipeFiles::Space WipeFiles::measure(int fd) {
  Space out;
  struct statvfs sv {};
  if (::fstatvfs(fd, &sv) != 0) return out;
  const int64_t unit = int64_t(sv.f_frsize ? sv.f_frsize : sv.f_bsize);
  ext4HeldBack(fd, int64_t(sv.f_bsize), &out.heldClusters, &out.heldBack);
  const int64_t free = int64_t(sv.f_bfree) * unit;
  const int64_t avail = int64_t(sv.f_bavail) * unit;
  if (::geteuid() == 0) {
    // ext4 counts what it holds back as free to root, though no file is given it.
    out.left = std::max<int64_t>(0, free - out.heldBack);
    out.noInodes = sv.f_ffree == 0;
  } else {
    out.left = avail;
    out.keptForRoot = std::max<int64_t>(0, free - avail - out.heldBack);
    out.noInodes = sv.f_favail == 0;
  }
  out.tolerance = 64 * unit;
  out.known = true;
  return out;
}

bool WipeFiles::sameCreated(const fsops::ObjectInfo& now, const fsops::ObjectInfo& created) {
  return S_ISREG(now.mode) && S_ISREG(created.mode) && now.id == created.id && now.size == created.size;
}

QString WipeFiles::unreachedText(const WipeDrive& drive, const Space& s) {
  // Blocks a file system keeps for root (5 % on ext4 by default) stay free however full
  // an ordinary user's files make the disk, and the clusters ext4 holds back for itself
  // however full root's do: whatever they held stays.
  const QString forRoot =
      QStringLiteral("%1 bytes that it keeps for the administrator").arg(qint64(s.keptForRoot));
  const QString heldBack = QStringLiteral("%1 bytes (%2 clusters) that ext4 holds back for itself")
                               .arg(qint64(s.heldBack))
                               .arg(qint64(s.heldClusters));
  const QString start =
      QStringLiteral("The free space of the drive %1 was wiped, except ").arg(displayText(drive.mountPoint));
  if (!s.known || (s.keptForRoot <= 0 && s.heldBack <= 0)) return {};
  if (s.heldBack <= 0) return start + forRoot + QStringLiteral(": only root can wipe those.");
  if (s.keptForRoot <= 0) return start + heldBack + QStringLiteral(": no file is ever given those.");
  return start + forRoot + QStringLiteral(" (only root can wipe those) and ") + heldBack +
         QStringLiteral(" (no file is ever given those).");
}

void WipeFiles::noteSize(int fd) {
  fsops::ObjectInfo now;
  if (!created_.empty() && fsops::statAt(fd, nullptr, &now) == 0) created_.back().id.size = now.size;
}

void WipeFiles::raiseWriteError(int e) const {
  // A quota ends the writes long before the disk is full: the rest of the free space
  // was not wiped, and the user must hear so.
  if (e == EDQUOT)
    throw WipeStopped(err::DiskFull, QStringLiteral("Your disk quota on the drive %1 is used up: the wipe "
                                                    "stopped there, and the free space beyond your quota was "
                                                    "not wiped.")
                                         .arg(displayText(drive_.mountPoint)));
  raiseErrno(e, kIoSource);
}

}  // namespace zev
