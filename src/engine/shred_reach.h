#pragma once
// Reaching the files of a run: the folders a run holds open (the added folder being
// walked, the folder of the last file added by itself), where a write over a file lands,
// and the worker lane their steps wait for the disk on. Its state is touched on the lane's
// thread, by one job at a time, while the window's thread waits for that job.
#include <QHash>
#include <QString>
#include <map>
#include <optional>
#include <set>

#include "engine/safe_tree.h"
#include "engine/shred_view.h"
#include "platform/worker_lane.h"

namespace zev {

class FileReach {
 public:
  explicit FileReach(ShredView& view) : view_(view) {}

  // Window's thread: what `reach` needs to know of the view for the file of a row (the
  // identity of its added folder, when that folder is not open already).
  fsops::FileId rootKey(const ShredFile& f);
  // The open folder that holds the file and the file's name in it; 0 or an errno. `key`
  // is what rootKey gave for the file, so this may run on the lane.
  int reach(const ShredFile& f, const fsops::FileId& key, int* dirFd, QString* name);
  // Both in one, on the window's thread.
  int reachHere(const ShredFile& f, int* dirFd, QString* name) { return reach(f, rootKey(f), dirFd, name); }
  // The mount a file reached for `f` must lie on: the added folder's, or the folder's of a
  // file added by itself. Valid after a successful reach.
  const fsops::ObjectInfo& mountFor(const ShredFile& f) const {
    return f.rootFolder.isEmpty() ? parentInfo_ : root_.info();
  }
  // Where a write over the open file `fd` (reached for `f`, whose statx is `info`) lands.
  // The kind of the file system of the folder held open for `f` is learnt once while it
  // is held, not for every file; the data=journal answers hold for this pass.
  // `before` as placementOf gives it.
  fsops::Placement placement(const ShredFile& f, int fd, const fsops::ObjectInfo& info,
                             std::vector<fsops::Extent>* before);

  // The identity of the added folder now at `root` (its present path), from the view.
  fsops::FileId rootId(const QString& root);
  // Added folders may have been renamed: their identities are looked up again.
  void forgetRoots() { rootIds_.clear(); }
  // A new pass: nothing learnt of the mounts is kept.
  void newPass() {
    forgetRoots();
    journalled_.clear();
    letGo_.clear();
    held_.forget();
  }
  // Lets go of every folder held open.
  void close();

  // Started on first use: a FileReach that only looks (counting a file's names) has none.
  WorkerLane& lane() {
    if (!lane_) lane_.emplace();
    return *lane_;
  }

 private:
  ShredView& view_;
  // The identities of the added folders, by their present paths.
  QHash<QString, fsops::FileId> rootIds_;
  fsops::TreeRoot root_;
  QString parentPath_;
  posix::Fd parent_;
  fsops::ObjectInfo parentInfo_;
  fsops::MountKind held_;
  std::map<uint64_t, bool> journalled_;
  std::set<uint64_t> letGo_;  // the xfs file systems asked to let go of reserved space this pass
  // The file steps of a run (lookups, opens, writes, renames, deletions) wait for the
  // disk here, not on the window's thread.
  std::optional<WorkerLane> lane_;
};

}  // namespace zev
