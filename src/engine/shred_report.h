#pragma once
// What a file-shredding run did not do, and its end message: every file it could not
// shred or delete, named once each by where it is now, with the reason.
#include <QSet>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "engine/file_identity.h"

namespace zev {

class RunReport {
 public:
  // The kinds of entries named at the end, each under its own reason.
  enum class Kind {
    Missed,        // could not be overwritten
    NotInPlace,    // overwritten where the old blocks may survive
    Shared,        // other names outside the choice (hard links): never written
    NotShredded,   // in the added folders but not shredded (no identity, new, unreadable)
    NotDeleted,    // left by the deletion
    Changed,       // changed by another program since the add, or not readable to check: kept
    MountFolder,   // an added folder that is a mount point: kept its name
    SharedBlocks,  // written, but its blocks were shared with other copies (reflinks)
  };

  // A run starts: nothing named.
  void clear();
  // Names an entry of `kind` once: by identity when it has one, else by path. A missed
  // file is named once (a row without an identity once per row).
  void note(Kind kind, const QString& path, const fsops::FileId& id = {});
  void noteMissedRow(int64_t row, const QString& path, const fsops::FileId& id);
  // Whether an entry with this identity was named (and so stays where it is).
  bool named(const fsops::FileId& id) const { return namedIds_.count(id) != 0; }
  // A file named already was met at `path` (another program moved it within the choice):
  // it is named where it is now.
  void foundAt(const fsops::FileId& id, const QString& path);
  // The deletion names anew what it leaves (a "DELETE ALL" after a stopped one too);
  // what the passes named stays named.
  void startDeletion();
  // An added folder was renamed: what is named below it is named by the new name.
  void folderRenamed(const QString& folder, const QString& newFolder);

  void keptName() { ++keptNames_; }
  void deletionStopped(bool cancelled) {
    deletionStopped_ = true;
    deletionCancelled_ = deletionCancelled_ || cancelled;
  }
  void resetDeletion() { deletionStopped_ = deletionCancelled_ = false; }
  bool wasDeletionStopped() const { return deletionStopped_; }
  bool wasDeletionCancelled() const { return deletionCancelled_; }

  const QStringList& list(Kind kind) const { return lists_[int(kind)]; }
  int64_t keptNames() const { return keptNames_; }
  // True when nothing was left undone.
  bool everythingDone() const;
  // The message of a run that did not do everything: what was not done and why.
  QString message() const;

 private:
  static constexpr int kKinds = 8;
  // Where a file named by its identity is named: its list and path.
  struct Named {
    Kind kind;
    QString path;
  };
  std::unordered_map<fsops::FileId, Named, fsops::FileIdHash> namedAt_;
  QStringList lists_[kKinds];
  QSet<QString> namedPaths_;
  std::unordered_set<fsops::FileId, fsops::FileIdHash> namedIds_;
  // What the passes named, kept when a deletion starts naming anew.
  QSet<QString> passPaths_;
  std::unordered_set<fsops::FileId, fsops::FileIdHash> passIds_;
  std::set<int64_t> missedRows_;
  // Files written where the old blocks may survive (NotInPlace, SharedBlocks), named once
  // each by their first name.
  std::unordered_set<fsops::FileId, fsops::FileIdHash> notInPlaceIds_, sharedBlockIds_;
  std::unordered_set<fsops::FileId, fsops::FileIdHash> missedIds_;
  bool inDeletion_ = false;
  int64_t keptNames_ = 0;
  bool deletionStopped_ = false;
  bool deletionCancelled_ = false;
};

}  // namespace zev
