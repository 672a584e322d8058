#pragma once
// Reaching the files of the user's choice without ever leaving it: every file is
// reached through folders opened one component at a time below the added item
// (never a link, never another mount), and only the object that still has the
// identity recorded when it was added is written, renamed or deleted. No path is
// handed to the system whole, so no PATH_MAX limit applies below the added item.
#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "engine/file_identity.h"
#include "platform/posix_io.h"

namespace zev::fsops {

// A path without its trailing "/" ("/" stays itself), so that it names the entry and
// not what a link at that name points to.
QString withoutTrailingSlash(const QString& path);
// The last component of a path (without trailing "/") and the folder before it.
QString lastComponent(const QString& path);
QString parentFolder(const QString& path);
// `name` in `folder`, with one "/" between.
QString joinPath(const QString& folder, const QString& name);
// One spelling for a path: repeated "/" made one, "." components and a trailing "/"
// left out ("//a//./b/" is "/a/b", "a/." is "a"); ".." stays as it is (it is not
// resolved by name: what it reaches is known only by its identity).
QString normalisedPath(const QString& path);

// An added folder opened for a walk below it: reached by its path up to its parent,
// then the folder itself without following a link, checked against `expect` when
// that is valid. Folders below it are opened one component at a time, never through a
// link and never onto another mount. The last folder reached is kept, so a list of
// files walked in order opens each folder once.
class TreeRoot {
 public:
  TreeRoot() = default;
  TreeRoot(const TreeRoot&) = delete;
  TreeRoot& operator=(const TreeRoot&) = delete;

  // Opens the added folder `path`; 0 or an errno (ELOOP/ENOTDIR for a link, ESTALE when
  // its identity is not the one expected).
  int open(const QString& path, const FileId& expect);
  bool isOpen() const { return bool(root_); }
  const QString& path() const { return path_; }
  int fd() const { return root_.get(); }
  const ObjectInfo& info() const { return info_; }

  // The folder at `rel` below the root ("" for the root itself; components joined by
  // "/"), opened read-only; 0 or an errno (EXDEV when a component is another mount,
  // ELOOP/ENOTDIR when it is a link or not a folder). The descriptor stays owned by
  // the root until the next call.
  int folder(const QString& rel, int* fd);
  // Whether an object lies on the root's own mount.
  bool sameMount(const ObjectInfo& o) const { return fsops::sameMount(o, info_); }
  void close();

 private:
  QString path_;
  posix::Fd root_;
  ObjectInfo info_;
  QString cachedRel_;
  posix::Fd cached_;
};

// The folder of a file added by itself: reached by its path (the user chose it), the
// file then checked by identity. 0 or an errno.
int openParentOf(const QString& path, posix::Fd* fd);

// The regular file `name` in the folder `dirFd`, looked at without opening it for
// anything (O_PATH): 0 only when it is a regular file with identity `expect` on the mount
// of `mount` (the added folder, or the folder of a file added by itself) and not itself
// mounted there; then `*obj` holds it and `*info` tells what it is. Otherwise an errno:
// EACCES for anything but a regular file, ESTALE for another object or none expected,
// EXDEV for an object of another mount or a file mounted over the entry.
int lookAt(int dirFd, const QString& name, const FileId& expect, const ObjectInfo& mount, posix::Fd* obj,
           ObjectInfo* info);

// The object `obj` found by lookAt (whose statx is `info`), opened for writing in place
// through its descriptor: no name is resolved again. Read and write where it may be read,
// so what was written can be read back; else write only. A read-only file of the user's
// own is made writable first and `*oldMode` receives the mode to give back when it ends
// up not written (else -1). 0 or an errno; on failure the mode is given back already.
int openWritable(int obj, int dirFd, const QString& name, const ObjectInfo& info, posix::Fd* out,
                 int* oldMode);

// Renames `from` to `to` in the folder `dirFd` without ever replacing an entry, when
// `from` still has identity `expect` (when valid). 0 or an errno (EEXIST when `to` exists).
int renameIn(int dirFd, const QString& from, const QString& to, const FileId& expect);

// Gives the owner read, write and search permission on the folder `name` in `dirFd`
// when it is the user's and lacks them, so it can be renamed and emptied. 0 or an errno.
int makeFolderUsable(int dirFd, const QString& name);

// The file system of a folder a pass holds open, learnt once: while the folder is held,
// its mount (and the mount's id) cannot go away, so every file on that same mount has
// the same answers. Forgotten whenever the held folder changes.
class MountKind {
 public:
  // Learns the mount of the open folder `fd`: statx and fstatfs, and on ext4 its
  // data=journal option (through `journalled`, see overwritesInPlace). False when the
  // system does not tell; nothing is learnt then.
  bool learn(int fd, std::map<uint64_t, bool>* journalled);
  void forget() { known_ = false; }
  bool known() const { return known_; }
  // Whether an object lies on the learnt mount (device and a known mount id alike).
  bool covers(const ObjectInfo& o) const {
    return known_ && mountId_ != 0 && o.id.dev == dev_ && o.mountId == mountId_;
  }
  unsigned long type() const { return type_; }
  bool dataJournal() const { return dataJournal_; }

 private:
  bool known_ = false;
  uint64_t dev_ = 0;
  uint64_t mountId_ = 0;
  unsigned long type_ = 0;
  bool dataJournal_ = false;
};

// Where new data written over a regular file lands.
enum class Placement {
  InPlace,       // on the old blocks
  NewPlaces,     // the file system writes new data to new places (the old may survive)
  SharedBlocks,  // its blocks are shared with other copies (reflinks): a write gets new ones
};

// One stretch of a file's data and where it lies on the device, in bytes.
struct Extent {
  uint64_t logical = 0;
  uint64_t physical = 0;
  uint64_t length = 0;
};

// Where new data written over the open regular file `fd` (whose statx is `info`) lands.
// NewPlaces on file systems that write new data to new places (btrfs, f2fs, nilfs2, zfs,
// bcachefs), on ext4 mounted with data=journal and for a file with journalled or inline
// data; SharedBlocks where any of its extents is shared (FIEMAP's shared flag) on a file
// system that can share them. The file system's kind comes from `held` when the file lies
// on its mount, else from the file itself; the per-file answers are asked of the file.
// `journalled` remembers the data=journal answer per mount for one pass (mount ids are
// given again to later mounts, so it must not live longer).
// On a file system that may still move a file's blocks (every one but ext2/3/4 and tmpfs),
// InPlace is only a first answer: `before` receives where the data lies now (its dirty
// pages written back first), for `stillInPlace` to prove once the write is done; a map
// that cannot be read is NewPlaces. On xfs, copy-on-write space earlier edits left
// reserved beside files (where xfs would write instead) is let go of first, once per file
// system in `letGo` (the devices asked in this pass).
Placement placementOf(int fd, const ObjectInfo& info, const MountKind* held,
                      std::map<uint64_t, bool>* journalled, std::vector<Extent>* before,
                      std::set<uint64_t>* letGo);

// Whether what was written over the open file `fd` lies where its data lay (`before`, from
// placementOf): its dirty pages are written back, then every stretch of `before` must be at
// the same place of the device. False when the map cannot be read.
bool stillInPlace(int fd, const std::vector<Extent>& before);
// Proofs that the writes over small files landed where their data lay, taken a batch at a
// time: the pages of a full batch are sent to the disk together, and the batch sent before
// it (whose pages are on the disk by then, mostly) has each file's map read, so a pass
// neither waits for one file's write at a time nor for the batch it just sent. Touched by
// the lane's jobs only.
class PlaceProofs {
 public:
  static constexpr size_t kBatch = 128;
  struct Moved {
    QString path;
    FileId id;
  };
  // Holds `fd`, a descriptor of the written file of its own (holding no lease), until the
  // file is proven; `path` and `id` name it if it is not. With a batch full, sends it and
  // proves the one sent before: returns those of it whose data is not where it lay (or
  // whose map could not be read).
  std::vector<Moved> add(posix::Fd fd, std::vector<Extent> before, const QString& path, const FileId& id);
  bool empty() const { return held_.empty() && sent_.empty(); }
  // Proves every file held and lets go of them, as above.
  std::vector<Moved> proveAll();

 private:
  struct Held {
    posix::Fd fd;
    std::vector<Extent> before;
    Moved name;
  };
  void send();
  std::vector<Moved> proveSent();
  std::vector<Held> held_;  // not sent yet
  std::vector<Held> sent_;  // their pages on the way to the disk
};

// Whether every byte of `before` lies at the same place of the device in `after` (both in
// the file's order, as FIEMAP gives them; stretches may be split or joined differently).
bool samePlaces(const std::vector<Extent>& before, const std::vector<Extent>& after);

// Reads ahead, on a worker thread, what a pass is about to reach below the added
// folders: every entry is looked up and stat'ed in the order the listing found them
// (never through a link, never onto another file system), so the pass finds folders
// and inodes in the cache instead of waiting for the disk on the user-interface thread.
// Only reads: nothing it finds decides anything. Stops when destroyed.
class ReadAhead {
 public:
  explicit ReadAhead(std::vector<QByteArray> folders);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

 private:
  void walk(int fd, uint64_t dev, int depth);
  std::atomic<bool> stop_{false};
  std::thread worker_;
};

// One folder's entries in the order the system returns them, "." and ".." left out;
// `type` is the dirent type (DT_UNKNOWN possible). Returns 0 or an errno. The folder
// descriptor is not consumed.
int readFolder(int dirFd, const std::function<void(const char* name, unsigned char type)>& entry);

}  // namespace zev::fsops
