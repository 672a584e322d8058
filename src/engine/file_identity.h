#pragma once
// Who a file-system object is and which mount it lies on: the one identity the
// shredding engine, the folder listing and the free-space wipe compare objects by.
#include <sys/types.h>

#include <QString>
#include <cstdint>

namespace zev::fsops {

// Device, inode, birth time and generation of a file-system object. A file made where a
// deleted one was gets its inode number at once: the birth time tells them apart, and
// where the file system keeps none (ext2/3, ext4 with small inodes), the generation
// in the object's file handle does. A part the system does not tell is 0 for every
// object of that file system, so equality is exact and an equivalence (ids are hash keys).
struct FileId {
  uint64_t dev = 0;
  uint64_t ino = 0;
  uint64_t birth = 0;  // nanoseconds since the epoch
  uint64_t gen = 0;    // from the file handle, only where there is no birth time
  bool valid() const { return dev != 0 || ino != 0; }
  bool operator==(const FileId& o) const = default;
  // "dev:ino:birth:gen", and back (an invalid id for any other text; "dev:ino:birth"
  // reads with generation 0).
  QString text() const;
  static FileId parse(const QString& text);
};

struct FileIdHash {
  size_t operator()(const FileId& id) const noexcept {
    return size_t(id.ino * 0x9E3779B97F4A7C15ull ^ id.dev);
  }
};

// What stat tells of an object, with the mount it lies on.
struct ObjectInfo {
  FileId id;
  mode_t mode = 0;
  uid_t uid = 0;
  uint64_t nlink = 0;
  int64_t size = 0;
  uint64_t mtime = 0;      // when its data last changed, nanoseconds since the epoch
  uint64_t mountId = 0;    // 0 where the system cannot tell
  bool mountRoot = false;  // the object is the root of a mount (a mount point, a bind of a file)
};

// statx of `name` in `dirFd` (or of `dirFd` itself when name is null or empty; AT_FDCWD
// with a path for a path), never following a link. Returns 0 or an errno.
int statAt(int dirFd, const char* name, ObjectInfo* out) noexcept;

// Whether two objects lie on the same file system through the same mount (the mount
// only where the system tells both).
inline bool sameMount(const ObjectInfo& a, const ObjectInfo& b) {
  if (a.id.dev != b.id.dev) return false;
  return a.mountId == 0 || b.mountId == 0 || a.mountId == b.mountId;
}

// Whether `o`, an entry of the folder whose statx is `folder`, is another mount's root
// there: a mount point, or a file mounted over a name. Nothing of it is the folder's own.
inline bool mountedOver(const ObjectInfo& o, const ObjectInfo& folder) {
  return o.mountRoot || !sameMount(o, folder);
}
// The same, with the folder read by statAt(dirFd, folderName); a folder that cannot be
// read leaves only the mount-root flag to tell.
bool mountedOverIn(const ObjectInfo& o, int dirFd, const char* folderName = nullptr) noexcept;

// Opens again the object behind the descriptor `fd` (an O_PATH one too) with `flags`,
// through /proc/self/fd: no name is resolved again. -1 with errno set on failure
// (ENOENT where /proc is missing).
int reopenFd(int fd, int flags) noexcept;
// chmod of the object behind the descriptor `fd`, never of whatever a name points to now.
// 0 or an errno.
int chmodFd(int fd, mode_t mode) noexcept;

}  // namespace zev::fsops
