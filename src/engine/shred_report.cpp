/*
 * Collects, per kind, the paths a run left undone and composes the end message from them. Entries
 * are counted once by file identity where there is one, else by path. namedAt_ remembers where
 * each identity-named file is listed, so foundAt and folderRenamed can rewrite its path in place.
 * What the passes name is also copied into pass sets, so startDeletion can drop what an earlier
 * deletion named and keep only what the passes named.
 */
#include "engine/shred_report.h"

#include "platform/native_path.h"

namespace zev {

namespace {

const QString kCrLf = QStringLiteral("\r\n");
// Paths listed per kind in the message about what was not done.
constexpr int kListed = 10;

// The first few paths of a list, one a line, and how many more there are.
QString pathList(const QStringList& paths) {
  QString text;
  // E.g. 13 paths give the first 10, each after a CR LF, then "... and 3 more."
  for (qsizetype i = 0; i < paths.size() && i < kListed; ++i) text += kCrLf + displayText(paths[i]);
  if (paths.size() > kListed) text += kCrLf + QStringLiteral("... and %1 more.").arg(paths.size() - kListed);
  return text;
}

}  // namespace

void RunReport::clear() {
  for (QStringList& l : lists_) l.clear();
  namedPaths_.clear();
  namedIds_.clear();
  passPaths_.clear();
  passIds_.clear();
  missedRows_.clear();
  missedIds_.clear();
  namedAt_.clear();
  notInPlaceIds_.clear();
  sharedBlockIds_.clear();
  inDeletion_ = false;
  keptNames_ = 0;
  deletionStopped_ = deletionCancelled_ = false;
}

void RunReport::note(Kind kind, const QString& path, const fsops::FileId& id) {
  QStringList& list = lists_[int(kind)];
  if (kind == Kind::NotInPlace || kind == Kind::SharedBlocks) {
    // Written all the same (and deleted when ticked): named apart from what stays, once
    // per file, by the name the user gave it (later passes meet it under a random one).
    auto& ids = kind == Kind::NotInPlace ? notInPlaceIds_ : sharedBlockIds_;
    // With an identity, the path is appended only the first time that identity enters the kind's
    // set. Without one, it is appended only if the path is not yet in that list. These kinds leave
    // namedIds_ untouched, so named() stays false for them.
    if (id.valid() ? ids.insert(id).second : !list.contains(path)) list.append(path);
    return;
  }
  // newId holds only for an identity first met since the last clear or startDeletion. During a
  // deletion it is not copied into passIds_.
  const bool newId = id.valid() && namedIds_.insert(id).second;
  if (newId && !inDeletion_) passIds_.insert(id);
  // Every chosen name of a file kept for its other names is named: they all stay.
  const bool byPath = kind == Kind::Shared || kind == Kind::MountFolder;
  // A path listed already is skipped, and so is a known identity except for Shared and
  // MountFolder, where every path is listed. E.g. two chosen hard links of one Shared file both
  // appear, while a second name of a Missed file does not.
  if (namedPaths_.contains(path) || (id.valid() && !newId && !byPath)) return;
  namedPaths_.insert(path);
  if (!inDeletion_) passPaths_.insert(path);
  list.append(path);
  // Only first-time identities outside Shared and MountFolder are tracked for foundAt.
  if (newId && !byPath) namedAt_[id] = Named{kind, path};
}

void RunReport::noteMissedRow(int64_t row, const QString& path, const fsops::FileId& id) {
  // The identity counts as named even when this row repeats a missed file, so named() holds either
  // way.
  if (id.valid() && namedIds_.insert(id).second && !inDeletion_) passIds_.insert(id);
  // A file reached by two rows (through its added folder and as an item of its own) is
  // one missed file.
  if (id.valid() ? !missedIds_.insert(id).second : !missedRows_.insert(row).second) return;
  lists_[int(Kind::Missed)].append(path);
  namedPaths_.insert(path);
  if (!inDeletion_) passPaths_.insert(path);
  if (id.valid()) namedAt_[id] = Named{Kind::Missed, path};
}

void RunReport::foundAt(const fsops::FileId& id, const QString& path) {
  const auto it = namedAt_.find(id);
  // Unknown identity, or met where it is already named: nothing moves.
  if (it == namedAt_.end() || it->second.path == path) return;
  QStringList& list = lists_[int(it->second.kind)];
  const qsizetype i = list.indexOf(it->second.path);
  // A missing entry means its list was cleared by startDeletion.
  if (i < 0) return;  // a list the deletion names anew
  list[i] = path;
  namedPaths_.remove(it->second.path);
  namedPaths_.insert(path);
  // The new path joins passPaths_ only if the old one was named by a pass.
  if (passPaths_.remove(it->second.path)) passPaths_.insert(path);
  it->second.path = path;
}

void RunReport::startDeletion() {
  inDeletion_ = true;
  // NotDeleted and Changed are the lists a deletion fills. Restoring the named sets from the pass
  // sets lets a repeated deletion name its leftovers again, since the earlier deletion's entries
  // no longer block them.
  lists_[int(Kind::NotDeleted)].clear();
  lists_[int(Kind::Changed)].clear();
  namedPaths_ = passPaths_;
  namedIds_ = passIds_;
}

void RunReport::folderRenamed(const QString& folder, const QString& newFolder) {
  // The slash keeps /a from matching /ab. E.g. renaming /a to /b turns /a/x into /b/x and /a into
  // /b, and leaves /ab/x as it was.
  const QString oldPrefix = folder + QLatin1Char('/');
  const QString newPrefix = newFolder + QLatin1Char('/');
  auto moved = [&](const QString& p) {
    if (p == folder) return newFolder;
    return p.startsWith(oldPrefix) ? newPrefix + p.mid(oldPrefix.size()) : p;
  };
  for (QStringList& list : lists_)
    for (QString& p : list) p = moved(p);
  for (auto& [id, named] : namedAt_) named.path = moved(named.path);
  // Both sets are rebuilt, as a QSet element cannot be changed where it stands.
  QSet<QString> paths, pass;
  for (const QString& p : std::as_const(namedPaths_)) paths.insert(moved(p));
  for (const QString& p : std::as_const(passPaths_)) pass.insert(moved(p));
  namedPaths_ = std::move(paths);
  passPaths_ = std::move(pass);
}

bool RunReport::everythingDone() const {
  for (const QStringList& l : lists_)
    if (!l.isEmpty()) return false;
  // Kept names and a stopped deletion count as undone even when every list is empty.
  return keptNames_ == 0 && !deletionStopped_;
}

QString RunReport::message() const {
  QStringList parts;
  // A cancel outranks an error stop, and only one of the two notes is written.
  if (deletionCancelled_) {
    parts << QStringLiteral("Operation Canceled!") + kCrLf +
                 QStringLiteral(
                     "The files were overwritten, but the deletion was stopped before its end; "
                     "what was not deleted is still in the Radazivi Bin.");
  } else if (deletionStopped_) {
    parts << QStringLiteral(
        "The files were overwritten, but the deletion ended on an error before its end; "
        "what was not deleted is still in the Radazivi Bin.");
  }
  // A kind's part: its heading with the count, then the first few of its paths.
  auto listed = [&](Kind kind, const QString& heading) {
    // An empty list adds no part; the heading's %1 becomes the count.
    if (const qsizetype count = list(kind).size()) parts << heading.arg(count) + kCrLf + pathList(list(kind));
  };
  const qsizetype missed = list(Kind::Missed).size();
  listed(Kind::Missed, missed == 1
                           ? QStringLiteral("%1 file could not be shredded. Its previous data may still be "
                                            "recoverable:")
                           : QStringLiteral("%1 files could not be shredded. Their previous data may "
                                            "still be recoverable:"));
  listed(Kind::Shared,
         QStringLiteral("%1 file name(s) were not shredded because their data also has other names outside "
                        "your choice (hard links): overwriting it would have destroyed it under those names "
                        "too. They were kept as they were:"));
  listed(
      Kind::NotInPlace,
      QStringLiteral("%1 of the files lie on a file system that writes new data to new places "
                     "(btrfs, ext4 with data=journal, a small file that ext4 keeps in its inode and journal, "
                     "or a file whose blocks xfs moved while it was written): the overwrite may not have "
                     "reached the old blocks, and the previous data "
                     "may still be recoverable:"));
  listed(
      Kind::SharedBlocks,
      QStringLiteral("%1 of the files shared their blocks with other copies (reflinked copies, as cp makes "
                     "on xfs): the overwrite went to new blocks, and the shared ones still hold the "
                     "previous data, which may still be recoverable:"));
  listed(Kind::Changed,
         QStringLiteral("%1 file(s) were written to by another program after they were added (during the "
                        "run or after they were overwritten), were cut shorter than when they were added, or "
                        "could not be read back to check the overwrite, so they were not fully shredded and "
                        "were not deleted; what that program wrote, or the data it let go of, may still be "
                        "recoverable:"));
  // Kept names are only counted, so this part has a sentence and no path list.
  if (keptNames_ > 0) {
    parts << (keptNames_ == 1 ? QStringLiteral("1 file or folder was overwritten but kept its name.")
                              : QStringLiteral("%1 files or folders were overwritten but kept their names.")
                                    .arg(keptNames_));
  }
  listed(Kind::MountFolder,
         QStringLiteral("%1 added folder(s) kept their names and were not deleted because they are mount "
                        "points (another file system is mounted there); the files in them were shredded:"));
  listed(Kind::NotShredded,
         QStringLiteral("%1 item(s) in the added folders were not shredded (added after the folder was "
                        "listed, unreadable, or another file system); their data may still be "
                        "recoverable:"));
  listed(Kind::NotDeleted,
         QStringLiteral("%1 item(s) were not deleted because they were not shredded (added after the "
                        "folder was listed, unreadable, not overwritten, or another file system):"));
  // Parts are separated by a blank line.
  return parts.join(kCrLf + kCrLf);
}

}  // namespace zev
