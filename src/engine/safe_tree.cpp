#include "engine/safe_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "engine/file_ops.h"
#include "platform/native_path.h"

#ifndef STATX_MNT_ID
#define STATX_MNT_ID 0x00001000U
#endif
#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace zev::fsops {

namespace {

QByteArray trimmed(const QString& path) {
  QByteArray p = nativePath(path);
  while (p.size() > 1 && p.endsWith('/')) p.chop(1);
  return p;
}

int renameat2Call(int dirFd, const char* from, const char* to) {
#ifdef SYS_renameat2
  return static_cast<int>(::syscall(SYS_renameat2, dirFd, from, dirFd, to, RENAME_NOREPLACE));
#else
  errno = ENOSYS;
  return -1;
#endif
}

}  // namespace

QString withoutTrailingSlash(const QString& path) {
  QString p = path;
  while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
  return p;
}

QString lastComponent(const QString& path) {
  const QString p = withoutTrailingSlash(path);
  return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

QString joinPath(const QString& folder, const QString& name) {
  return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QString parentFolder(const QString& path) {
  return folderOf(withoutTrailingSlash(path));
}

QString normalisedPath(const QString& path) {
  const bool absolute = path.startsWith(QLatin1Char('/'));
  QString out;
  out.reserve(path.size());
  for (const QStringView part : QStringView(path).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    if (part == QLatin1String(".")) continue;
    if (!out.isEmpty() || absolute) out += QLatin1Char('/');
    out += part;
  }
  if (out.isEmpty()) return absolute ? QStringLiteral("/") : path.isEmpty() ? QString() : QStringLiteral(".");
  return out;
}

// ---- TreeRoot ----

int TreeRoot::open(const QString& path, const FileId& expect) {
  close();
  const QByteArray p = trimmed(path);
  posix::Fd fd;
  if (p == "/") {
    fd.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  } else {
    posix::Fd parent(::open(nativePath(parentFolder(path)).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent) return errno;
    const QByteArray base = nativePath(lastComponent(path));
    // O_NOFOLLOW with O_DIRECTORY: a link in the folder's place is refused, never resolved.
    fd.reset(::openat(parent.get(), base.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!fd) return errno;
  ObjectInfo info;
  if (const int e = statAt(fd.get(), nullptr, &info)) return e;
  if (expect.valid() && !(info.id == expect)) return ESTALE;
  if (isKernelFileSystem(fd.get())) return EACCES;
  path_ = pathText(p);
  root_ = std::move(fd);
  info_ = info;
  return 0;
}

int TreeRoot::folder(const QString& rel, int* fd) {
  if (!root_) return EBADF;
  if (rel.isEmpty()) {
    *fd = root_.get();
    return 0;
  }
  if (cached_ && rel == cachedRel_) {
    *fd = cached_.get();
    return 0;
  }
  cached_.reset();
  cachedRel_.clear();
  const QByteArray bytes = nativePath(rel);
  posix::Fd cur;
  int at = root_.get();
  for (const QByteArray& comp : bytes.split('/')) {
    if (comp.isEmpty() || comp == ".") continue;
    if (comp == "..") return EACCES;  // never above the added folder
    posix::Fd next(::openat(at, comp.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return errno;
    ObjectInfo info;
    if (const int e = statAt(next.get(), nullptr, &info)) return e;
    if (!sameMount(info)) return EXDEV;
    cur = std::move(next);
    at = cur.get();
  }
  if (!cur) {
    *fd = root_.get();
    return 0;
  }
  cached_ = std::move(cur);
  cachedRel_ = rel;
  *fd = cached_.get();
  return 0;
}

void TreeRoot::close() {
  cached_.reset();
  cachedRel_.clear();
  root_.reset();
  path_.clear();
  info_ = ObjectInfo{};
}

// ---- single steps ----

int openParentOf(const QString& path, posix::Fd* fd) {
  fd->reset(::open(nativePath(parentFolder(path)).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return *fd ? 0 : errno;
}

int lookAt(int dirFd, const QString& name, const FileId& expect, const ObjectInfo& mount, posix::Fd* obj,
           ObjectInfo* info) {
  // A row without an identity (a mount point, an unreadable folder) names nothing that
  // may be written: whatever stands there now was never the user's choice.
  if (!expect.valid()) return ESTALE;
  // The entry itself, whatever it is, without opening it for anything.
  obj->reset(::openat(dirFd, nativePath(name).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!*obj) return errno;
  if (const int e = statAt(obj->get(), nullptr, info)) return e;
  if (!S_ISREG(info->mode)) return EACCES;  // links, FIFOs, devices, folders: never written
  if (!(info->id == expect)) return ESTALE;
  // A file mounted over an entry belongs to another file system: not even its mode is touched.
  if (mountedOver(*info, mount)) return EXDEV;
  return 0;
}

int openWritable(int obj, int dirFd, const QString& name, const ObjectInfo& info, posix::Fd* out,
                 int* oldMode) {
  *oldMode = -1;
  if (info.uid == ::geteuid() && (info.mode & (S_IRUSR | S_IWUSR)) != (S_IRUSR | S_IWUSR)) {
    const int e = chmodFd(obj, (info.mode & 07777) | S_IRUSR | S_IWUSR);
    if (e == 0) *oldMode = int(info.mode & 07777);
    if (e != 0 && e != ENOENT) return e;
  }
  auto fail = [&](int e) {
    out->reset();
    if (*oldMode >= 0) chmodFd(obj, mode_t(*oldMode));
    *oldMode = -1;
    return e;
  };
  const QByteArray n = nativePath(name);
  posix::Fd w;
  for (const int access : {O_RDWR, O_WRONLY}) {
    w.reset(reopenFd(obj, access | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!w && errno == ENOENT) {
      // No /proc: open by name, then make sure it is still the object checked.
      w.reset(::openat(dirFd, n.constData(), access | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    }
    if (w || errno != EACCES) break;
  }
  if (!w) return fail(errno);
  ObjectInfo again;
  if (const int e = statAt(w.get(), nullptr, &again)) return fail(e);
  if (!(again.id == info.id) || !S_ISREG(again.mode)) return fail(ESTALE);
  // Writes block again (of the flags F_SETFL can change, only O_NONBLOCK was set), and
  // reading what was written back does not touch the access time (one more change of the
  // inode per file), where the user may ask that.
  if (::fcntl(w.get(), F_SETFL, O_NOATIME) != 0) ::fcntl(w.get(), F_SETFL, 0);
  *out = std::move(w);
  return 0;
}

int renameIn(int dirFd, const QString& from, const QString& to, const FileId& expect) {
  const QByteArray f = nativePath(from);
  const QByteArray t = nativePath(to);
  ObjectInfo info;
  if (const int e = statAt(dirFd, f.constData(), &info)) return e;
  if (expect.valid() && !(info.id == expect)) return ESTALE;
  if (renameat2Call(dirFd, f.constData(), t.constData()) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  // The file system cannot rename without replacing: a file gets a second link under
  // the new name (which fails when the name exists), then loses the old one.
  if (!S_ISDIR(info.mode)) {
    if (::linkat(dirFd, f.constData(), dirFd, t.constData(), 0) == 0) {
      if (::unlinkat(dirFd, f.constData(), 0) == 0) return 0;
      const int e = errno;
      ::unlinkat(dirFd, t.constData(), 0);
      return e;
    }
    if (errno == EEXIST || errno == ENOENT) return errno;
  }
  ObjectInfo other;
  const int e = statAt(dirFd, t.constData(), &other);
  if (e == 0) return EEXIST;
  if (e != ENOENT) return e;
  return ::renameat(dirFd, f.constData(), dirFd, t.constData()) == 0 ? 0 : errno;
}

int makeFolderUsable(int dirFd, const QString& name) {
  posix::Fd obj(::openat(dirFd, nativePath(name).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!obj) return errno;
  ObjectInfo info;
  if (const int e = statAt(obj.get(), nullptr, &info)) return e;
  if (!S_ISDIR(info.mode) || info.uid != ::geteuid()) return 0;
  if ((info.mode & S_IRWXU) == S_IRWXU) return 0;
  const int e = chmodFd(obj.get(), (info.mode & 07777) | S_IRWXU);
  return e == ENOENT ? 0 : e;
}

namespace {
// The super options of a mount ("rw,data=journal,..."), from the process's mount table.
QByteArray superOptions(uint64_t mountId) {
  QFile f(QStringLiteral("/proc/self/mountinfo"));
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray id = QByteArray::number(qulonglong(mountId)) + ' ';
  for (const QByteArray& line : f.readAll().split('\n')) {
    if (!line.startsWith(id)) continue;
    const qsizetype sep = line.indexOf(" - ");
    if (sep < 0) return {};
    const QList<QByteArray> tail = line.mid(sep + 3).split(' ');
    return tail.size() >= 3 ? tail[2] : QByteArray();
  }
  return {};
}
}  // namespace

namespace {
constexpr unsigned long kExt4Magic = EXT4_SUPER_MAGIC;  // ext2/3/4 alike

bool dataJournalMount(uint64_t mountId, std::map<uint64_t, bool>* journalled) {
  if (mountId == 0) return false;
  auto it = journalled->find(mountId);
  if (it == journalled->end())
    it = journalled->emplace(mountId, superOptions(mountId).split(',').contains("data=journal")).first;
  return it->second;
}
}  // namespace

bool MountKind::learn(int fd, std::map<uint64_t, bool>* journalled) {
  known_ = false;
  ObjectInfo info;
  struct statfs fs;
  if (statAt(fd, nullptr, &info) != 0 || info.mountId == 0 || ::fstatfs(fd, &fs) != 0) return false;
  dev_ = info.id.dev;
  mountId_ = info.mountId;
  type_ = static_cast<unsigned long>(fs.f_type);
  dataJournal_ = type_ == kExt4Magic && dataJournalMount(mountId_, journalled);
  known_ = true;
  return true;
}

namespace {

// xfs's request to let go of space held beside files (FREE_EOFBLOCKS), laid out as the
// kernel reads it.
struct XfsEofBlocks {
  uint32_t version, flags, uid, gid, prid, pad32;
  uint64_t minFileSize;
  uint64_t pad64[12];
};
static_assert(sizeof(XfsEofBlocks) == 128);
constexpr unsigned long kXfsFreeEofBlocks = _IOR('X', 58, XfsEofBlocks);
constexpr uint32_t kEofVersion = 1, kEofWait = 1u << 0;

// An edit of a file that once shared blocks leaves copy-on-write space reserved beside
// what it changed, and xfs writes over that part of the file there: new blocks, the old
// ones freed with the data. xfs lets go of such space of files whose pages are all on the
// disk (as its background scan does much later) when root asks. Asked once per file system
// and pass, with its pages written back first; files written after that reserve none.
void xfsLetGoOfCowSpace(int fd) {
  ::syncfs(fd);
  XfsEofBlocks e{};
  e.version = kEofVersion;
  e.flags = kEofWait;
  ::ioctl(fd, kXfsFreeEofBlocks, &e);
}

// Where the open file's data from its start to `upTo` lies on the device, its dirty pages
// written back first so that none waits for a place. False where the file system cannot
// tell, or names no place yet for some of it (space reserved past the end of the file is
// not asked for). `shared` tells whether any stretch is shared with another file.
bool readExtents(int fd, uint64_t upTo, std::vector<Extent>* out, bool* shared) {
  constexpr unsigned kBatch = 64;
  constexpr uint32_t kNoPlace = FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_ENCODED |
                                FIEMAP_EXTENT_NOT_ALIGNED | FIEMAP_EXTENT_DATA_INLINE |
                                FIEMAP_EXTENT_DATA_TAIL;
  alignas(struct fiemap) unsigned char raw[sizeof(struct fiemap) + kBatch * sizeof(struct fiemap_extent)];
  auto* map = reinterpret_cast<struct fiemap*>(raw);
  out->clear();
  *shared = false;
  uint64_t start = 0;
  uint32_t flags = FIEMAP_FLAG_SYNC;
  while (start < upTo) {
    std::memset(raw, 0, sizeof raw);
    map->fm_start = start;
    map->fm_length = upTo - start;
    map->fm_flags = flags;
    map->fm_extent_count = kBatch;
    if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0) return false;
    flags = 0;  // written back once
    if (map->fm_mapped_extents == 0) return true;
    const unsigned n = std::min(map->fm_mapped_extents, kBatch);
    const fiemap_extent* extents = map->fm_extents;
    for (unsigned i = 0; i < n; ++i) {
      const fiemap_extent& e = extents[i];
      if (e.fe_flags & kNoPlace) return false;
      if (e.fe_flags & FIEMAP_EXTENT_SHARED) *shared = true;
      out->push_back(Extent{e.fe_logical, e.fe_physical, e.fe_length});
      if (e.fe_flags & FIEMAP_EXTENT_LAST) return true;
    }
    const fiemap_extent& last = extents[n - 1];
    const uint64_t next = last.fe_logical + last.fe_length;
    if (next <= start) return true;
    start = next;
  }
  return true;
}

}  // namespace

Placement placementOf(int fd, const ObjectInfo& info, const MountKind* held,
                      std::map<uint64_t, bool>* journalled, std::vector<Extent>* before,
                      std::set<uint64_t>* letGo) {
  before->clear();
  unsigned long type = 0;
  bool dataJournal = false;
  if (held && held->covers(info)) {
    type = held->type();
    dataJournal = held->dataJournal();
  } else {
    struct statfs fs;
    if (::fstatfs(fd, &fs) != 0) return Placement::NewPlaces;  // where it writes cannot be told
    type = static_cast<unsigned long>(fs.f_type);
    dataJournal = type == kExt4Magic && dataJournalMount(info.mountId, journalled);
  }
  switch (type) {
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case NILFS_SUPER_MAGIC:
    case 0x2FC12FC1UL:  // zfs
    case 0xCA451A4EUL:  // bcachefs
      return Placement::NewPlaces;
    case kExt4Magic: {
      if (dataJournal) return Placement::NewPlaces;
      // A file can journal its data on a mount that does not, and a small file's data can
      // live in its inode (inline_data), which goes through the journal: asked of every file.
      // ext2/3/4 share no blocks between files and overwrite a block where it lies.
      int flags = 0;
      return ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_JOURNAL_DATA_FL | FS_INLINE_DATA_FL))
                 ? Placement::NewPlaces
                 : Placement::InPlace;
    }
    case TMPFS_MAGIC:
      return Placement::InPlace;
    default: {
      // xfs (reflink is on by default), ocfs2 and others can share a file's blocks with
      // copies of it (a write to a shared block gets a new one and the old keeps the data),
      // or write elsewhere for reasons of their own: where the data lies now is noted, and
      // the write is proven to have gone there.
      if (info.size == 0) return Placement::InPlace;  // no data to leave behind
      bool shared = false;
      if (!readExtents(fd, uint64_t(info.size), before, &shared)) return Placement::NewPlaces;
      if (shared) {
        before->clear();
        return Placement::SharedBlocks;
      }
      if (type == XFS_SUPER_MAGIC && letGo->insert(info.id.dev).second) xfsLetGoOfCowSpace(fd);
      return Placement::InPlace;
    }
  }
}

bool samePlaces(const std::vector<Extent>& before, const std::vector<Extent>& after) {
  size_t j = 0;
  for (const Extent& b : before) {
    const uint64_t end = b.logical + b.length;
    for (uint64_t at = b.logical; at < end;) {
      while (j < after.size() && after[j].logical + after[j].length <= at) ++j;
      if (j == after.size() || after[j].logical > at) return false;  // no place where data was
      const Extent& a = after[j];
      if (a.physical + (at - a.logical) != b.physical + (at - b.logical)) return false;
      at = std::min(end, a.logical + a.length);
    }
  }
  return true;
}

bool stillInPlace(int fd, const std::vector<Extent>& before) {
  if (before.empty()) return true;
  std::vector<Extent> after;
  bool shared = false;
  return readExtents(fd, before.back().logical + before.back().length, &after, &shared) &&
         samePlaces(before, after);
}

std::vector<PlaceProofs::Moved> PlaceProofs::add(posix::Fd fd, std::vector<Extent> before,
                                                 const QString& path, const FileId& id) {
  held_.push_back(Held{std::move(fd), std::move(before), Moved{path, id}});
  if (held_.size() < kBatch) return {};
  std::vector<Moved> moved = proveSent();
  send();
  return moved;
}

void PlaceProofs::send() {
  for (const Held& h : held_) ::sync_file_range(h.fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  sent_ = std::move(held_);
  held_.clear();
}

std::vector<PlaceProofs::Moved> PlaceProofs::proveSent() {
  std::vector<Moved> moved;
  for (Held& h : sent_)
    if (!stillInPlace(h.fd.get(), h.before)) moved.push_back(std::move(h.name));
  sent_.clear();
  return moved;
}

std::vector<PlaceProofs::Moved> PlaceProofs::proveAll() {
  std::vector<Moved> moved = proveSent();
  send();
  std::vector<Moved> rest = proveSent();
  moved.insert(moved.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
  return moved;
}

ReadAhead::ReadAhead(std::vector<QByteArray> folders) {
  worker_ = std::thread([this, folders = std::move(folders)] {
    for (const QByteArray& folder : folders) {
      if (stop_) return;
      posix::Fd fd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      struct stat st;
      if (fd && ::fstat(fd.get(), &st) == 0) walk(fd.get(), uint64_t(st.st_dev), 0);
    }
  });
}

ReadAhead::~ReadAhead() {
  stop_ = true;
  worker_.join();
}

void ReadAhead::walk(int fd, uint64_t dev, int depth) {
  // Deep trees are left to the pass itself: each level holds a descriptor.
  if (depth > 64) return;
  std::vector<QByteArray> folders;
  readFolder(fd, [&](const char* name, unsigned char) {
    struct stat st;
    if (stop_ || ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (S_ISDIR(st.st_mode) && uint64_t(st.st_dev) == dev) folders.emplace_back(name);
  });
  for (const QByteArray& name : folders) {
    if (stop_) return;
    posix::Fd child(::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (child && ::fstat(child.get(), &st) == 0 && uint64_t(st.st_dev) == dev)
      walk(child.get(), dev, depth + 1);
  }
}

int readFolder(int dirFd, const std::function<void(const char* name, unsigned char type)>& entry) {
  const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    const int e = errno;
    ::close(fd);
    return e;
  }
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{dir};
  errno = 0;
  while (const dirent* de = ::readdir(dir)) {
    const char* name = de->d_name;
    if (!(name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))) entry(name, de->d_type);
    errno = 0;
  }
  return errno;
}

}  // namespace zev::fsops
