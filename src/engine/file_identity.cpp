#include "engine/file_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <QStringList>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdio>

#ifndef STATX_MNT_ID
#define STATX_MNT_ID 0x00001000U
#endif
#ifndef STATX_ATTR_MOUNT_ROOT
#define STATX_ATTR_MOUNT_ROOT 0x00002000
#endif

namespace zev::fsops {

namespace {

struct ProcPath {
  char text[40];
};

ProcPath procPath(int fd) {
  ProcPath p;
  std::snprintf(p.text, sizeof p.text, "/proc/self/fd/%d", fd);
  return p;
}

// What tells an inode apart from an earlier one with its number where there is no birth
// time: the file handle (ext2/3/4, xfs and most others put the inode's generation in it),
// folded into 64 bits. One syscall, no open: nothing of the object is touched. 0 where
// the file system gives no handles.
uint64_t handleGeneration(int dirFd, const char* name, bool self) noexcept {
  alignas(struct file_handle) unsigned char raw[sizeof(struct file_handle) + MAX_HANDLE_SZ];
  auto* handle = reinterpret_cast<struct file_handle*>(raw);
  handle->handle_bytes = MAX_HANDLE_SZ;
  int mountId = 0;
  if (::name_to_handle_at(dirFd, name, handle, &mountId, self ? AT_EMPTY_PATH : 0) != 0) return 0;
  // FNV-1a over the handle's type and bytes; 0 is kept for "none".
  const unsigned char* bytes = raw + offsetof(struct file_handle, f_handle);
  uint64_t h = 0xcbf29ce484222325ull ^ uint32_t(handle->handle_type);
  for (unsigned i = 0; i < handle->handle_bytes && i < MAX_HANDLE_SZ; ++i)
    h = (h ^ bytes[i]) * 0x100000001b3ull;
  return h == 0 ? 1 : h;
}

}  // namespace

QString FileId::text() const {
  // Written once per listed file: one buffer and one conversion, no temporaries.
  char buf[96];  // four 20-digit numbers and their colons
  char* const end = buf + sizeof buf;
  char* p = buf;
  for (const uint64_t part : {dev, ino, birth, gen}) {
    if (p != buf && p != end) *p++ = ':';
    p = std::to_chars(p, end, part).ptr;
  }
  return QString::fromLatin1(buf, p - buf);
}

FileId FileId::parse(const QString& text) {
  const QStringList parts = text.split(QLatin1Char(':'));
  if (parts.size() != 3 && parts.size() != 4) return {};
  uint64_t v[4] = {0, 0, 0, 0};
  for (qsizetype i = 0; i < parts.size(); ++i) {
    bool ok = false;
    v[i] = parts[i].toULongLong(&ok);
    if (!ok) return {};
  }
  return FileId{v[0], v[1], v[2], v[3]};
}

int statAt(int dirFd, const char* name, ObjectInfo* out) noexcept {
  struct statx sx {};
  const bool self = name == nullptr || *name == 0;
  const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (self ? AT_EMPTY_PATH : 0);
  if (::statx(dirFd, self ? "" : name, flags, STATX_BASIC_STATS | STATX_BTIME | STATX_MNT_ID, &sx) != 0)
    return errno;
  const uint64_t birth =
      (sx.stx_mask & STATX_BTIME) ? uint64_t(sx.stx_btime.tv_sec) * 1000000000ull + sx.stx_btime.tv_nsec : 0;
  out->id = FileId{uint64_t(makedev(sx.stx_dev_major, sx.stx_dev_minor)), sx.stx_ino, birth,
                   birth == 0 ? handleGeneration(dirFd, self ? "" : name, self) : 0};
  out->mode = sx.stx_mode;
  out->uid = sx.stx_uid;
  out->nlink = sx.stx_nlink;
  out->size = int64_t(sx.stx_size);
  out->mtime = uint64_t(sx.stx_mtime.tv_sec) * 1000000000ull + sx.stx_mtime.tv_nsec;
  out->mountId = (sx.stx_mask & STATX_MNT_ID) ? sx.stx_mnt_id : 0;
  out->mountRoot =
      (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
  return 0;
}

bool mountedOverIn(const ObjectInfo& o, int dirFd, const char* folderName) noexcept {
  ObjectInfo folder;
  return o.mountRoot || (statAt(dirFd, folderName, &folder) == 0 && !sameMount(o, folder));
}

int reopenFd(int fd, int flags) noexcept {
  return ::open(procPath(fd).text, flags);
}

int chmodFd(int fd, mode_t mode) noexcept {
  return ::chmod(procPath(fd).text, mode) == 0 ? 0 : errno;
}

}  // namespace zev::fsops
