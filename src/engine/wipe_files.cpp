#include "engine/wipe_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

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

}  // namespace

WipeStopped::WipeStopped(int number, const QString& message) : RuntimeError(number, kIoSource, message) {}

WipeFiles::WipeFiles()
    : writer_([](int fd, const void* data, size_t len) { return posix::writeAll(fd, data, len); }) {}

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
  const int e = waitWrite();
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
  inflight_ = std::async(std::launch::async, [writer = &writer_, fd = file_.get(), chunk = writing_] {
                return (*writer)(fd, chunk.constData(), size_t(chunk.size()));
              }).share();
}

int WipeFiles::waitWrite() {
  const std::shared_future<int> write = inflight_;
  if (!write.valid()) return 0;
  const uint64_t file = fileCount_;
  EventLoop::waitResponsive(write);
  // Unless a clean-up meanwhile took the write (and a new file has one of its own).
  if (fileCount_ == file) inflight_ = {};
  return write.get();
}

void WipeFiles::closeFile() {
  if (!file_) return;
  const uint64_t file = fileCount_;
  flush();
  // Every byte is written before the file's size is noted and it is synced.
  const int e = waitWrite();
  if (!file_ || fileCount_ != file) return;
  if (e != 0) raiseWriteError(e);
  noteSize(file_.get());
  // The data must reach the drive before the file is deleted, or the free space is
  // never overwritten. The flush runs while the windows stay responsive; the file
  // leaves the pass's hands first, so a clean-up run meanwhile cannot close it.
  const int fd = file_.release();
  const int syncError = EventLoop::whileResponsive([fd] { return ::fdatasync(fd) == 0 ? 0 : errno; });
  const int closeError = ::close(fd) == 0 ? 0 : errno;
  if (syncError != 0) raiseWriteError(syncError);
  if (closeError != 0 && closeError != EINTR) raiseWriteError(closeError);
}

void WipeFiles::cleanup() {
  // Everything the clean-up works on leaves the object before the first wait: a
  // clean-up started by an event meanwhile (a cancel, a stop request) finds nothing to
  // do, and nothing is flushed, closed or deleted twice.
  posix::Fd file = std::move(file_);
  std::shared_future<int> write = std::move(inflight_);
  inflight_ = {};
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
  struct Space {
    bool known = false;
    int64_t keptForRoot = 0;
  };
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
    Space out;
    if (!folder) return out;
    for (const Created& c : created) {
      fsops::ObjectInfo now;
      if (fsops::statAt(folder.get(), c.name.constData(), &now) == 0 && sameCreated(now, c.id))
        ::unlinkat(folder.get(), c.name.constData(), 0);
    }
    struct statvfs sv {};
    if (::geteuid() != 0 && ::fstatvfs(folder.get(), &sv) == 0) {
      out.known = true;
      out.keptForRoot =
          sv.f_bfree > sv.f_bavail ? int64_t(sv.f_bfree - sv.f_bavail) * int64_t(sv.f_frsize) : 0;
    }
    return out;
  });
  // Blocks a file system keeps for root (5 % on ext4 by default) stay free however full
  // an ordinary user's files make the disk, with whatever they held.
  unreachedNote_.clear();
  if (space.known && space.keptForRoot > 0)
    unreachedNote_ = QStringLiteral(
                         "The free space of the drive %1 was wiped, except %2 bytes that it keeps "
                         "for the administrator: only root can wipe those.")
                         .arg(displayText(drive_.mountPoint))
                         .arg(qint64(space.keptForRoot));
}

bool WipeFiles::sameCreated(const fsops::ObjectInfo& now, const fsops::ObjectInfo& created) {
  return S_ISREG(now.mode) && S_ISREG(created.mode) && now.id == created.id && now.size == created.size;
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
