#pragma once
// The state of a file-shredding run, shared by the pass (mod_shred.cpp) and the
// deletion (shred_delete.cpp): reaching the files, what the passes wrote, and the
// run's report.
#include <QString>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/file_ops.h"
#include "engine/mod_shred.h"
#include "engine/shred_reach.h"
#include "engine/shred_report.h"

namespace zev {

struct ModShred::Impl {
  explicit Impl(ShredView& view) : reach(view) {}

  // ---- reaching the files (the lane is in there) ----
  FileReach reach;

  // ---- the run's report ----
  RunReport report;

  // ---- what the passes wrote ----
  fsops::OverwriteChannel channel;
  // Files overwritten by this run and not missed since, with their size and the time
  // their data last changed as the run's last write left them: a later difference is
  // another program's writing. (Renames, links and attributes change no data and are
  // not looked at.)
  struct Left {
    int64_t size = 0;
    uint64_t mtime = 0;  // 0: not known
  };
  std::unordered_map<fsops::FileId, Left, fsops::FileIdHash> overwritten;
  std::unordered_set<fsops::FileId, fsops::FileIdHash> missedIds;
  std::unordered_set<fsops::FileId, fsops::FileIdHash> keptName;
  // Files with more than one link: how many of their names the run holds, and the rows
  // of every identity (built the first time such a file is met).
  std::unordered_map<fsops::FileId, int64_t, fsops::FileIdHash> chosenNames;
  std::unordered_map<fsops::FileId, std::vector<int64_t>, fsops::FileIdHash> rowsById;
  bool rowsIndexed = false;
  // The first row of the group of files of the added folder being written.
  int64_t groupStart = 1;
  // This pass: files already written (a file reached by two rows is written once) and
  // the paths they had then, with how many folder renames of the pass had happened.
  struct Done {
    QString path;
    size_t moves = 0;
  };
  std::unordered_map<fsops::FileId, Done, fsops::FileIdHash> passDone;
  // The added folders renamed in this pass, in order: old and new prefix. A path
  // recorded earlier is brought up to date when it is needed, not every path at every
  // rename (which would cost the whole list per folder).
  std::vector<std::pair<QString, QString>> folderMoves;
  QString presentPath(const Done& d) const {
    QString p = d.path;
    for (size_t k = d.moves; k < folderMoves.size(); ++k) {
      const auto& [from, to] = folderMoves[k];
      if (p.startsWith(from)) p = to + p.mid(from.size());
    }
    return p;
  }
  // Remembers the size and data time a write of the run left a file with.
  void wrote(const fsops::ObjectInfo& info) {
    if (!missedIds.count(info.id)) overwritten[info.id] = Left{info.size, info.mtime};
  }
  bool deletionRan = false;
};

}  // namespace zev
