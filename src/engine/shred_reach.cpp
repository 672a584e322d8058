/*
 * Resolves a file row to an open folder descriptor and the file's name in it. It holds either the
 * added folder the file was found under or the parent folder of a file added by itself, and reuses
 * that descriptor while consecutive files share it. Opening a different folder forgets the learnt
 * mount kind, so placement learns it again from the new folder.
 */
#include "engine/shred_reach.h"

#include <cerrno>

namespace zev {

fsops::FileId FileReach::rootId(const QString& root) {
  const auto it = rootIds_.constFind(root);
  if (it != rootIds_.constEnd()) return *it;
  // Item rows run from 1 to itemCount. The first folder item whose path without a trailing slash
  // equals root is cached by that path.
  for (int64_t r = 1; r <= view_.itemCount(); ++r) {
    const ShredItem item = view_.item(r);
    if (item.isFolder && fsops::withoutTrailingSlash(item.path) == root) {
      rootIds_.insert(root, item.id);
      return item.id;
    }
  }
  // No folder item matches: the invalid identity makes reach return ESTALE.
  return {};
}

fsops::FileId FileReach::rootKey(const ShredFile& f) {
  if (f.rootFolder.isEmpty()) return {};
  const QString root = fsops::withoutTrailingSlash(f.rootFolder);
  if (root_.isOpen() && root_.path() == root) return {};  // not needed: open already
  return rootId(root);
}

int FileReach::reach(const ShredFile& f, const fsops::FileId& key, int* dirFd, QString* name) {
  *name = fsops::lastComponent(f.path);
  if (f.rootFolder.isEmpty()) {
    const QString folder = fsops::parentFolder(f.path);
    // parentPath_ is cleared before reopening, so a failed open or stat leaves no stale match for
    // the next file.
    if (!parent_ || parentPath_ != folder) {
      parentPath_.clear();
      held_.forget();
      if (const int e = fsops::openParentOf(f.path, &parent_)) return e;
      if (const int e = fsops::statAt(parent_.get(), nullptr, &parentInfo_)) {
        parent_.reset();
        return e;
      }
      parentPath_ = folder;
    }
    *dirFd = parent_.get();
    return 0;
  }
  const QString root = fsops::withoutTrailingSlash(f.rootFolder);
  if (!root_.isOpen() || root_.path() != root) {
    held_.forget();
    // An added folder is only ever reached as the folder that was added.
    if (!key.valid()) return ESTALE;
    if (const int e = root_.open(root, key)) return e;
  }
  // For root "/" the prefix stays "/", not "//". E.g. root /a and path /a/b/c give rel b/c and
  // folder b, while /a/c gives an empty folder, the root itself.
  const QString prefix = root == QLatin1String("/") ? root : root + QLatin1Char('/');
  if (!f.path.startsWith(prefix)) return EACCES;  // not below its folder: never reached
  const QString rel = f.path.mid(prefix.size());
  const qsizetype slash = rel.lastIndexOf(QLatin1Char('/'));
  return root_.folder(slash < 0 ? QString() : rel.left(slash), dirFd);
}

fsops::Placement FileReach::placement(const ShredFile& f, int fd, const fsops::ObjectInfo& info,
                                      std::vector<fsops::Extent>* before) {
  // The mount kind is learnt from whichever folder is held.
  if (!held_.known()) held_.learn(f.rootFolder.isEmpty() ? parent_.get() : root_.fd(), &journalled_);
  return fsops::placementOf(fd, info, &held_, &journalled_, before, &letGo_);
}

void FileReach::close() {
  root_.close();
  parent_.reset();
  parentPath_.clear();
  held_.forget();
}

}  // namespace zev
