#pragma once
// The state of a file-shredding run, shared by the pass (mod_shred.cpp) and the
// deletion (shred_delete.cpp): reaching the files, what the run and its pass wrote, and
// the run's report. The run's record and the pass's record are each one value, made
// fresh when a run or a pass starts.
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

using FileIdSet = std::unordered_set<fsops::FileId, fsops::FileIdHash>;
template <class T>
using FileIdMap = std::unordered_map<fsops::FileId, T, fsops::FileIdHash>;

// What a run did to its files, over all its passes.
struct RunRecord {
  // Files overwritten by this run and not missed since, with their size and the time
  // their data last changed as the run's last write left them: a later difference is
  // another program's writing. (Renames, links and attributes change no data and are
  // not looked at.)
  struct Left {
    int64_t size = 0;
    uint64_t mtime = 0;  // 0: not known
    bool matches(const fsops::ObjectInfo& info) const {
      return info.size == size && (mtime == 0 || info.mtime == mtime);
    }
  };
  FileIdMap<Left> overwritten;
  // Files some pass could not overwrite: never deleted.
  FileIdSet missed;
  // Files another program changed while the run had them (cut or written again since they
  // were added or last written by the run, or written to while a pass wrote them): never
  // deleted, named.
  FileIdSet changed;
  FileIdSet keptName;
  // Files with more than one link: how many of their names the run holds, and the rows
  // of every identity (built the first time such a file is met).
  FileIdMap<int64_t> chosenNames;
  FileIdMap<std::vector<int64_t>> rowsById;
  bool rowsIndexed = false;
  bool deletionRan = false;

  // A pass's write left the file so.
  void wrote(const fsops::ObjectInfo& info) {
    if (!missed.count(info.id)) overwritten[info.id] = Left{info.size, info.mtime};
  }
  // Some pass could not overwrite the file: whatever earlier passes did, it stays.
  void notWritten(const fsops::FileId& id) {
    missed.insert(id);
    overwritten.erase(id);
  }
  // Whether a file is as the run's last write left it (its size and data time, and no
  // change seen during a pass); true for a file the run did not overwrite.
  bool asLeft(const fsops::ObjectInfo& info) const {
    if (changed.count(info.id)) return false;
    const auto it = overwritten.find(info.id);
    return it == overwritten.end() || it->second.matches(info);
  }
  // Whether a file a pass opens is as the run's last write left it, or, where the run has
  // not written it, as it was added (`addedSize`, `addedMtime`; a time of 0 is not known).
  bool asFound(const fsops::ObjectInfo& info, double addedSize, uint64_t addedMtime) const {
    const auto it = overwritten.find(info.id);
    if (it != overwritten.end()) return it->second.matches(info);
    return double(info.size) == addedSize && (addedMtime == 0 || info.mtime == addedMtime);
  }
};

// What one pass did: the files it wrote (a file reached by two rows is written once), the
// paths they had then with how many folder renames of the pass had happened, and those
// renames.
struct PassRecord {
  struct Done {
    QString path;
    size_t moves = 0;
  };
  FileIdMap<Done> done;
  // The added folders renamed in this pass, in order: old and new prefix. A path
  // recorded earlier is brought up to date when it is needed, not every path at every
  // rename (which would cost the whole list per folder).
  std::vector<std::pair<QString, QString>> folderMoves;
  // The first row of the group of files of the added folder being written.
  int64_t groupStart = 1;

  QString presentPath(const Done& d) const {
    QString p = d.path;
    for (size_t k = d.moves; k < folderMoves.size(); ++k) {
      const auto& [from, to] = folderMoves[k];
      if (p.startsWith(from)) p = to + p.mid(from.size());
    }
    return p;
  }
};

struct ModShred::Impl {
  explicit Impl(ShredView& view) : reach(view) {}

  // ---- reaching the files (the lane is in there) ----
  FileReach reach;
  // ---- the run's report ----
  RunReport report;
  // ---- what was written ----
  // The file being written. Its close runs as a job of the lane, which then has it to
  // itself: the window's thread waits in the lane's call and no event touches it.
  fsops::OverwriteChannel channel;
  // Small files written whose place is still to be proven (lane jobs only).
  fsops::PlaceProofs proofs;
  RunRecord run;
  PassRecord pass;
};

}  // namespace zev
