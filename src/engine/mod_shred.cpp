#include "engine/mod_shred.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QHash>
#include <QSet>
#include <cerrno>
#include <cmath>
#include <random>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/file_ops.h"
#include "platform/native_path.h"
#include "platform/rt_error.h"
#include "platform/runtime.h"
#include "platform/worker_lane.h"

namespace zev {

namespace {

const QString kShredSource = QStringLiteral("modShred");
const QString kDeleteSource = QStringLiteral("DeleteDirectory");
const QString kCrLf = QStringLiteral("\r\n");

constexpr int kNameLength = 101;
// A generator that keeps drawing names that exist is given up on after this many.
constexpr int kMaxNameAttempts = 1000;
// Paths listed per kind in the message about what was not done.
constexpr int kListed = 10;

// Lines for a recorded size S: the counter runs from 0 to S / 4080, so floor(S / 4080) + 1.
int64_t linesFor(double s) {
  if (!(s >= 0)) return 0;
  const double q = std::floor(s / 4080.0);
  if (q >= 9.0e18) return INT64_MAX;
  return static_cast<int64_t>(q) + 1;
}

QString joinPath(const QString& folder, const QString& name) {
  return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// The first few paths of a list, one a line, and how many more there are.
QString pathList(const QStringList& paths) {
  QString text;
  for (qsizetype i = 0; i < paths.size() && i < kListed; ++i) text += kCrLf + displayText(paths[i]);
  if (paths.size() > kListed) text += kCrLf + QStringLiteral("... and %1 more.").arg(paths.size() - kListed);
  return text;
}

}  // namespace

QString randomName() {
  static std::mt19937_64 gen = [] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
    return std::mt19937_64(seq);
  }();
  QString name;
  name.reserve(kNameLength);
  while (name.size() < kNameLength) {
    // r in [0, 1) with the 24 bits of a single-precision number.
    const double r = double(gen() >> 40) / double(1u << 24);
    const int code = static_cast<int>(std::floor(r * 75.0)) + 48;
    if ((code >= 58 && code <= 64) || (code >= 91 && code <= 96) || code > 122) continue;
    name.append(QChar(char16_t(code)));
  }
  return name;
}

struct ModShred::Impl {
  fsops::OverwriteChannel channel;
  // Rows missed in this run (each told once), files overwritten by this run and not
  // missed since, and the files that kept their names.
  std::set<int64_t> missedRows;
  std::unordered_set<fsops::FileId, fsops::FileIdHash> overwritten;
  std::unordered_set<fsops::FileId, fsops::FileIdHash> missedIds;
  std::unordered_set<fsops::FileId, fsops::FileIdHash> keptName;
  QSet<QString> notInPlaceSeen;
  // Everything named as left in place or missed, so nothing is named twice.
  QSet<QString> namedPaths;
  std::unordered_set<fsops::FileId, fsops::FileIdHash> namedIds;
  // data=journal per mount, for one pass.
  std::map<uint64_t, bool> journalled;
  // The file system of the folder held open (the added folder or a file's own folder).
  fsops::MountKind held;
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
  // The identities of the added folders, by their present paths.
  QHash<QString, fsops::FileId> rootIds;
  // The added folder whose files are being reached, and the folder of the last file
  // added by itself.
  fsops::TreeRoot root;
  QString parentPath;
  posix::Fd parent;
  bool deletionRan = false;
  // The file steps of a run (lookups, opens, writes, renames, deletions) wait for the
  // disk here, not on the window's thread.
  WorkerLane lane;
};

ModShred::ModShred(Runtime& rt, ShredView& view)
    : drawName(randomName), rt_(rt), view_(view), d_(std::make_unique<Impl>()) {}

ModShred::~ModShred() = default;

void ModShred::BeginRun() {
  missed_.clear();
  notInPlace_.clear();
  notDeleted_.clear();
  notShredded_.clear();
  d_->namedPaths.clear();
  d_->namedIds.clear();
  keptNames_ = 0;
  deletionStopped_ = false;
  deletionCancelled_ = false;
  d_->missedRows.clear();
  d_->overwritten.clear();
  d_->missedIds.clear();
  d_->keptName.clear();
  d_->notInPlaceSeen.clear();
  d_->deletionRan = false;
}

void ModShred::noteMissed(int64_t row, const QString& path, const fsops::FileId& id) {
  if (id.valid()) d_->namedIds.insert(id);
  if (d_->missedRows.insert(row).second) {
    missed_.append(path);
    d_->namedPaths.insert(path);
  }
}

void ModShred::noteLeft(QStringList& list, const QString& path, const fsops::FileId& id) {
  const bool newId = id.valid() && d_->namedIds.insert(id).second;
  if (d_->namedPaths.contains(path) || (id.valid() && !newId)) return;
  d_->namedPaths.insert(path);
  list.append(path);
}

fsops::FileId ModShred::rootId(const QString& root) {
  const auto it = d_->rootIds.constFind(root);
  if (it != d_->rootIds.constEnd()) return *it;
  for (int64_t r = 1; r <= view_.itemCount(); ++r) {
    const ShredItem item = view_.item(r);
    const QString p = fsops::withoutTrailingSlash(item.path);
    if (item.isFolder && p == root) {
      d_->rootIds.insert(root, item.id);
      return item.id;
    }
  }
  return {};
}

fsops::FileId ModShred::rootKey(const ShredFile& f) {
  if (f.rootFolder.isEmpty()) return {};
  const QString root = fsops::withoutTrailingSlash(f.rootFolder);
  if (d_->root.isOpen() && d_->root.path() == root) return {};  // not needed: open already
  return rootId(root);
}

int ModShred::reach(const ShredFile& f, int* dirFd, QString* name) {
  return reachWith(f, rootKey(f), dirFd, name);
}

int ModShred::reachWith(const ShredFile& f, const fsops::FileId& rootIdentity, int* dirFd, QString* name) {
  *name = fsops::lastComponent(f.path);
  if (f.rootFolder.isEmpty()) {
    const QString folder = fsops::parentFolder(f.path);
    if (!d_->parent || d_->parentPath != folder) {
      d_->parentPath.clear();
      d_->held.forget();
      if (const int e = fsops::openParentOf(f.path, &d_->parent)) return e;
      d_->parentPath = folder;
    }
    *dirFd = d_->parent.get();
    return 0;
  }
  const QString root = fsops::withoutTrailingSlash(f.rootFolder);
  if (!d_->root.isOpen() || d_->root.path() != root) {
    d_->held.forget();
    if (const int e = d_->root.open(root, rootIdentity)) return e;
  }
  const QString prefix = root == QLatin1String("/") ? root : root + QLatin1Char('/');
  if (!f.path.startsWith(prefix)) return EACCES;  // not below its folder: never reached
  const QString rel = f.path.mid(prefix.size());
  const qsizetype slash = rel.lastIndexOf(QLatin1Char('/'));
  return d_->root.folder(slash < 0 ? QString() : rel.left(slash), dirFd);
}

ModShred::FileResult ModShred::overwriteFile(int64_t row, const ShredFile& f, fsops::SyncSet& sync) {
  fsops::OverwriteChannel& ch = d_->channel;
  // Reached by an earlier row of this pass (its folder may have a new name by now).
  if (f.id.valid() && d_->passDone.count(f.id)) return FileResult::Duplicate;
  // Reached, opened and checked on the lane: each step may wait for the disk.
  struct Opened {
    FileResult result = FileResult::Done;
    posix::Fd fd;
    fsops::ObjectInfo info;
    bool inPlace = true;
  };
  const fsops::FileId key = rootKey(f);
  Opened o = d_->lane.call([&] {
    Opened out;
    int dirFd = -1;
    QString name;
    // Below an added folder only its own mount counts: a file mounted over an entry is
    // someone else's.
    const fsops::TreeRoot* mount = f.rootFolder.isEmpty() ? nullptr : &d_->root;
    if (reachWith(f, key, &dirFd, &name) != 0 ||
        fsops::openForOverwrite(dirFd, name, f.id, mount, &out.fd, &out.info) != 0) {
      out.result = FileResult::Missed;
      return out;
    }
    if (d_->passDone.count(out.info.id)) {
      out.result = FileResult::Duplicate;
      return out;
    }
    // The file system's kind is learnt once for the folder held open, not for every file.
    if (!d_->held.known())
      d_->held.learn(f.rootFolder.isEmpty() ? d_->parent.get() : d_->root.fd(), &d_->journalled);
    out.inPlace = fsops::overwritesInPlace(out.fd.get(), out.info, &d_->held, &d_->journalled);
    return out;
  });
  if (o.result != FileResult::Done) return o.result;
  const fsops::ObjectInfo& info = o.info;
  const bool inPlace = o.inPlace;
  try {
    ch.adopt(o.fd.release(), info.size, kShredSource);
    // The recorded size decides the lines; a file that has grown since gets further
    // lines until its whole present length is covered too.
    int64_t lines = linesFor(f.size);
    const int64_t cover =
        (ch.presentLength() + fsops::OverwriteChannel::kLineBytes - 1) / fsops::OverwriteChannel::kLineBytes;
    if (lines < cover) lines = cover;
    for (int64_t k = 0; k < lines; ++k) {
      ch.writeLine(kShredSource);
      const bool due = lineYield_.due();
      if (due) view_.fileProgress(double(k));
      if (rt_.g.gCancel) {
        ch.close();
        return FileResult::Cancelled;
      }
      if (due) rt_.doEvents();
    }
    d_->lane.call([&] {
      sync.add(ch.fd(), info.id.dev, row);
      ch.closeChecked(kShredSource);
      sync.wrote(lines * fsops::OverwriteChannel::kLineBytes);
    });
  } catch (const RuntimeError&) {
    ch.close();
    d_->missedIds.insert(info.id);
    return FileResult::Missed;
  }
  d_->passDone.emplace(info.id, Impl::Done{f.path, d_->folderMoves.size()});
  if (!d_->missedIds.count(info.id)) d_->overwritten.insert(info.id);
  if (!inPlace && !d_->notInPlaceSeen.contains(f.path)) {
    d_->notInPlaceSeen.insert(f.path);
    notInPlace_.append(f.path);
  }
  return FileResult::Done;
}

void ModShred::folderGroupStep(int64_t row) {
  try {
    RenameShreddedFolder(row);
  } catch (const RuntimeError& e) {
    if (e.number() == err::InvalidPropertyValue) return;
    // The folder keeps its name; its files are overwritten all the same, so the pass goes on.
    ++keptNames_;
    rt_.dialogs().msgBox(threeLineMessage(e), MsgButtons::OK, MsgIcon::Information);
  }
}

void ModShred::ShredPass() {
  fsops::SyncSet sync;
  d_->passDone.clear();
  // Room for every file at once: growing a table of 100,000 entries rehashes it all in
  // one step, long enough to stop the window.
  d_->passDone.reserve(size_t(view_.fileCount()));
  d_->overwritten.reserve(size_t(view_.fileCount()));
  d_->folderMoves.clear();
  d_->held.forget();
  d_->groupStart = 1;
  d_->rootIds.clear();
  d_->journalled.clear();
  // Every way out of the pass closes the file channel and makes this pass's writes
  // reach the storage before anything else starts over the files or deletes them.
  struct PassEnd {
    ModShred& self;
    fsops::SyncSet& sync;
    ~PassEnd() {
      self.d_->channel.close();
      self.d_->root.close();
      self.d_->parent.reset();
      self.d_->held.forget();
      int e = 0;
      const std::vector<int64_t> failed = EventLoop::whileResponsive([&] { return sync.syncAll(&e); });
      for (int64_t row : failed) {
        if (row > self.view_.fileCount()) continue;
        const ShredFile f = self.view_.file(row);
        self.noteMissed(row, f.path, f.id);
        self.d_->missedIds.insert(f.id);
        self.d_->overwritten.erase(f.id);
      }
    }
  } passEnd{*this, sync};

  // The added folders' entries are read into the cache ahead of the pass, on a worker
  // thread: after a cold start each folder and inode block would otherwise be a wait
  // for the disk here.
  std::vector<QByteArray> folders;
  for (int64_t r = 1; r <= view_.itemCount(); ++r) {
    const ShredItem item = view_.item(r);
    if (item.isFolder) folders.push_back(nativePath(item.path));
  }
  const fsops::ReadAhead readAhead(std::move(folders));

  const int64_t n = view_.fileCount();
  QString prevRoot = n >= 1 ? view_.file(1).rootFolder : QString();
  lineYield_.reset();
  bool walked = true;
  for (int64_t row = 1; row <= n; ++row) {
    if (row > view_.fileCount()) {  // the list was emptied under a nested event
      walked = false;
      break;
    }
    try {
      const ShredFile f = view_.file(row);
      view_.fileStarted(f.size / 4080.0);

      const FileResult result = overwriteFile(row, f, sync);
      if (result == FileResult::Cancelled) return;

      if (f.rootFolder != prevRoot) {
        if (!view_.file(row - 1).rootFolder.isEmpty()) folderGroupStep(row);
        prevRoot = f.rootFolder;
        d_->groupStart = row;
      }

      switch (result) {
        case FileResult::Missed:
          noteMissed(row, view_.file(row).path, f.id);
          if (f.id.valid()) {
            d_->missedIds.insert(f.id);
            d_->overwritten.erase(f.id);
          }
          break;
        case FileResult::Duplicate: {
          // Written already in this pass under another row: counted once, and this row
          // follows the name the file was given.
          const auto it = d_->passDone.find(f.id);
          const QString renamed = it != d_->passDone.end() ? d_->presentPath(it->second) : f.path;
          if (renamed != f.path) {
            view_.fileRenamed(row, f.path, fsops::lastComponent(renamed), renamed);
          }
          view_.fileShredded(f.size);
          break;
        }
        default:
          RenameShreddedFile(row);
          view_.fileShredded(f.size);
          break;
      }
    } catch (const RuntimeError& e) {
      // An unexpected error of this row: told, and the next row goes on.
      if (row <= view_.fileCount()) noteMissed(row, view_.file(row).path, view_.file(row).id);
      rt_.dialogs().msgBox(threeLineMessage(e), MsgButtons::OK, MsgIcon::Information);
    }
    for (int i = 0; i < 4; ++i) rt_.doEvents();
  }

  if (walked && n >= 1 && n <= view_.fileCount() && !view_.file(n).rootFolder.isEmpty())
    folderGroupStep(n + 1);
}

void ModShred::RenameShreddedFile(int64_t row) {
  const ShredFile f = view_.file(row);
  int dirFd = -1;
  QString oldName;
  int e = reach(f, &dirFd, &oldName);
  QString name;
  for (int attempt = 0; e == 0 || e == EEXIST; ++attempt) {
    name = drawName();
    rt_.doEvents();
    // A nested event may have reached another folder: reach this one again.
    const fsops::FileId key = rootKey(f);
    bool reached = true;
    e = d_->lane.call([&] {
      if (const int r = reachWith(f, key, &dirFd, &oldName)) {
        reached = false;
        return r;
      }
      return fsops::renameIn(dirFd, oldName, name, f.id);
    });
    if (!reached || e != EEXIST || attempt + 1 >= kMaxNameAttempts) break;
  }
  if (e != 0) {
    // The content is overwritten all the same; the old name stays and is counted.
    if (!f.id.valid() || d_->keptName.insert(f.id).second) ++keptNames_;
    return;
  }
  const QString newPath = joinPath(fsops::parentFolder(f.path), name);
  d_->passDone[f.id] = Impl::Done{newPath, d_->folderMoves.size()};
  view_.fileRenamed(row, f.path, name, newPath);
}

void ModShred::RenameShreddedFolder(int64_t row) {
  const QString f = view_.file(row - 1).rootFolder;
  int64_t j = 1;
  while (j <= view_.itemCount() && view_.item(j).path != f) ++j;
  // No item for the folder: the same error as a grid asked for a row it lacks.
  if (j > view_.itemCount()) raiseError(err::GridSubscript, QStringLiteral("MSHFlexGrid"));
  const fsops::FileId id = view_.item(j).id;

  const QString folder = fsops::withoutTrailingSlash(f);
  const QString parentPath = fsops::parentFolder(folder);
  const QString oldName = fsops::lastComponent(folder);
  posix::Fd parent;
  const int parentError = fsops::openParentOf(folder, &parent);
  fsops::ObjectInfo info;
  // Something else in the added folder's place (a link, another folder): it is not
  // renamed, and its files were reached as missed and are named already.
  if (parentError == 0 && fsops::statAt(parent.get(), nativePath(oldName).constData(), &info) == 0 &&
      (!S_ISDIR(info.mode) || (id.valid() && !(info.id == id))))
    return;
  QString name;
  for (int attempt = 0;; ++attempt) {
    name = drawName();
    rt_.doEvents();
    if (parentError != 0) raiseErrno(parentError, kShredSource);
    if (const int e = fsops::makeFolderUsable(parent.get(), oldName)) raiseErrno(e, kShredSource);
    const int e = fsops::renameIn(parent.get(), oldName, name, id);
    if (e == 0) break;
    if (e != EEXIST || attempt + 1 >= kMaxNameAttempts) raiseErrno(e, kShredSource);
  }
  const QString newFolder = joinPath(parentPath, name);
  d_->rootIds.clear();
  d_->root.close();
  d_->held.forget();
  // What is named at the end is named by the folder's new name.
  const QString oldPrefix = folder + QLatin1Char('/');
  const QString newPrefix = newFolder + QLatin1Char('/');
  d_->namedPaths.clear();
  for (QStringList* list : {&missed_, &notInPlace_}) {
    for (QString& p : *list) {
      if (p == folder)
        p = newFolder;
      else if (p.startsWith(oldPrefix))
        p = newPrefix + p.mid(oldPrefix.size());
    }
  }
  d_->namedPaths = QSet<QString>(missed_.begin(), missed_.end());
  d_->folderMoves.emplace_back(oldPrefix, newPrefix);
  // The folder's own rows: the group that ended just before `row` (as the pass tracks it).
  int64_t first = d_->groupStart;
  if (first < 1 || first > row - 1 || view_.file(first).rootFolder != f) first = 1;
  view_.folderRenamed(f, name, newFolder, first, row - 1);
}

void ModShred::DeleteShreddedItems() {
  d_->deletionRan = true;
  deletionStopped_ = deletionCancelled_ = false;
  // A deletion names anew what it leaves (a "DELETE ALL" after a stopped one too).
  notDeleted_.clear();
  d_->namedIds = d_->missedIds;
  d_->namedPaths = QSet<QString>(missed_.begin(), missed_.end());
  // 380 and 53 skip the failed step; any other error is told and ends the deletion.
  auto step = [&](auto&& fn) {
    try {
      fn();
      return true;
    } catch (const RuntimeError& e) {
      if (e.number() == err::InvalidPropertyValue || e.number() == err::FileNotFound) return true;
      deletionStopped_ = true;
      rt_.dialogs().msgBox(threeLineMessage(e), MsgButtons::OK, MsgIcon::Information);
      return false;
    }
  };
  auto cancelled = [&] {
    if (!rt_.g.gCancel) return false;
    deletionStopped_ = deletionCancelled_ = true;
    return true;
  };
  d_->rootIds.clear();
  struct Closer {
    Impl& d;
    ~Closer() {
      d.root.close();
      d.parent.reset();
      d.held.forget();
    }
  } closer{*d_};

  if (!step([&] { view_.deletionStarted(view_.fileCount()); })) return;

  // Whatever was written over the files reaches the storage before any of them goes.
  if (!step([&] {
        // One folder per file system is enough for syncfs: the added folder stands for
        // every file reached below it (only files on its own mount were written).
        QSet<QString> seen;
        std::vector<QString> folders;
        QString last;
        YieldThrottle collectYield;
        for (int64_t r = 1; r <= view_.fileCount(); ++r) {
          const ShredFile f = view_.file(r);
          const QString folder = f.rootFolder.isEmpty() ? fsops::folderOf(f.path) : f.rootFolder;
          if (folder != last && !seen.contains(folder)) {
            seen.insert(folder);
            folders.push_back(folder);
          }
          last = folder;
          if (collectYield.due()) rt_.doEvents();
        }
        EventLoop::whileResponsive([&] { fsops::syncFolders(folders, kShredSource); });
      }))
    return;

  deleteYield_.reset();
  for (int64_t r = view_.fileCount(); r >= 1; --r) {
    if (cancelled()) return;
    bool gone = true;
    if (!step([&] {
          const ShredFile f = view_.file(r);
          enum class Verdict { Unlinked, NotReachable, Stays };
          int e = 0;
          fsops::ObjectInfo info;
          const fsops::FileId key = rootKey(f);
          const Verdict verdict = d_->lane.call([&] {
            int dirFd = -1;
            QString name;
            e = reachWith(f, key, &dirFd, &name);
            if (e == 0) e = fsops::statAt(dirFd, nativePath(name).constData(), &info);
            if (e == ENOENT) raiseErrno(e, kShredSource);  // already gone: the row goes
            // Not reachable inside the user's choice (a link or another mount in its way).
            if (e != 0) return Verdict::NotReachable;
            // Only what this run overwrote goes; anything else stays.
            if (!S_ISREG(info.mode) || !d_->overwritten.count(info.id) || d_->missedIds.count(info.id) ||
                (f.id.valid() && !(info.id == f.id)))
              return Verdict::Stays;
            if (::unlinkat(dirFd, nativePath(name).constData(), 0) != 0) raiseErrno(errno, kShredSource);
            return Verdict::Unlinked;
          });
          // What stays is named, and the deletion goes on.
          if (verdict == Verdict::NotReachable) {
            gone = false;
            noteLeft(notDeleted_, f.path, f.id);
          } else if (verdict == Verdict::Stays) {
            gone = false;
            noteLeft(notDeleted_, f.path, info.id);
          }
        }))
      return;
    if (gone && !step([&] { view_.fileRowRemoved(r); })) return;
    // Thousands of deletions take long enough to freeze the windows; the bin page holds
    // every change of the lists meanwhile, so the walk is safe from nested events.
    if (deleteYield_.due()) rt_.doEvents();
  }
  if (!step([&] { view_.fileRowsDone(); })) return;

  // An item stays while any of its files stays in the list.
  QSet<QString> kept;
  for (int64_t r = 1; r <= view_.fileCount(); ++r) {
    const ShredFile f = view_.file(r);
    kept.insert(f.rootFolder.isEmpty() ? f.path : f.rootFolder);
  }
  for (int64_t r = view_.itemCount(); r >= 1; --r) {
    if (cancelled()) return;
    const ShredItem it = view_.item(r);
    bool gone = true;
    if (kept.contains(it.path)) {
      gone = false;
      if (it.isFolder) DeleteDirectory(it.path, it.id);  // what of it may go, goes
      if (deletionCancelled_) return;
    } else if (it.isFolder) {
      DeleteDirectory(it.path, it.id);
      if (deletionCancelled_) return;
      fsops::TreeRoot still;
      gone = still.open(it.path, it.id) != 0;
    } else {
      // A file added by itself went with its row above, unless it had to stay.
      posix::Fd parent;
      fsops::ObjectInfo info;
      gone = fsops::openParentOf(it.path, &parent) != 0 ||
             fsops::statAt(parent.get(), nativePath(fsops::lastComponent(it.path)).constData(), &info) != 0 ||
             (it.id.valid() && !(info.id == it.id));
    }
    if (gone && !step([&] { view_.itemRowRemoved(r); })) return;
  }
  view_.deletionEnded();
}

void ModShred::DeleteDirectory(const QString& path, const fsops::FileId& id) {
  const QString cantDelete =
      QStringLiteral("Can not DELETE this file or folder.") + kCrLf + kCrLf + displayText(path);
  const QString folder = fsops::withoutTrailingSlash(path);
  posix::Fd parent;
  int e = fsops::openParentOf(folder, &parent);
  const QString base = fsops::lastComponent(folder);
  // A folder we own but may not write or search is made so, so it can be emptied.
  if (e == 0) e = fsops::makeFolderUsable(parent.get(), base);
  if (e == ENOENT) return;  // already gone
  fsops::TreeRoot root;
  if (e == 0) e = root.open(folder, id);
  if (e == ELOOP || e == ENOTDIR || e == ESTALE || e == EXDEV) {
    // Not the folder that was added (a link or another folder in its place): nothing
    // is deleted through it.
    noteLeft(notDeleted_, path);
    return;
  }
  if (e != 0) {
    const int number = errorNumberForErrno(e);
    rt_.dialogs().msgBox(
        number == err::PathFileAccess || number == err::BadFileName
            ? cantDelete
            : threeLineMessage(RuntimeError(number, kDeleteSource)),
        MsgButtons::OK,
        number == err::PathFileAccess || number == err::BadFileName ? MsgIcon::Critical : MsgIcon::None);
    return;
  }
  const bool complete = deleteTree(root.fd(), folder, root, true);
  if (!complete) return;
  root.close();
  fsops::ObjectInfo info;
  if (fsops::statAt(parent.get(), nativePath(base).constData(), &info) != 0) return;
  if (id.valid() && !(info.id == id)) return;
  if (::unlinkat(parent.get(), nativePath(base).constData(), AT_REMOVEDIR) != 0) {
    // A folder that keeps what had to stay is left quietly: those entries are named.
    if (errno == ENOTEMPTY || errno == EEXIST) return;
    const int number = errorNumberForErrno(errno);
    rt_.dialogs().msgBox(
        number == err::PathFileAccess ? cantDelete : threeLineMessage(RuntimeError(number, kDeleteSource)),
        MsgButtons::OK, number == err::PathFileAccess ? MsgIcon::Critical : MsgIcon::None);
  }
}

bool ModShred::deleteTree(int fd, const QString& path, const fsops::TreeRoot& root, bool remove) {
  QStringList& left = remove ? notDeleted_ : notShredded_;
  const QString cantDelete =
      QStringLiteral("Can not DELETE this file or folder.") + kCrLf + kCrLf + displayText(path);
  struct Entry {
    QByteArray name;
    unsigned char type;
  };
  std::vector<Entry> entries;
  const int readError = fsops::readFolder(fd, [&](const char* name, unsigned char type) {
    entries.push_back({QByteArray(name), type});
  });
  if (readError != 0) {
    // A folder that cannot be read was not listed either: it stays, and is named.
    noteLeft(left, path);
    return true;
  }
  for (const Entry& entry : entries) {
    // A large tree takes long enough to freeze the windows; the bin page holds every
    // change of the lists meanwhile.
    if (deleteYield_.due()) rt_.doEvents();
    if (remove && rt_.g.gCancel) {
      deletionStopped_ = deletionCancelled_ = true;
      return false;
    }
    const QString full = joinPath(path, pathText(entry.name));
    fsops::ObjectInfo info;
    if (const int e = fsops::statAt(fd, entry.name.constData(), &info)) {
      if (e != ENOENT) noteLeft(left, full);
      continue;
    }
    if (!root.sameMount(info)) {
      // Another file system mounted here: never entered, never deleted.
      noteLeft(left, full, info.id);
      continue;
    }
    // Named already (missed, or not what was listed): it stays.
    if (d_->namedIds.count(info.id)) continue;
    if (S_ISDIR(info.mode)) {
      if (remove && fsops::makeFolderUsable(fd, pathText(entry.name)) != 0) {
        rt_.dialogs().msgBox(cantDelete, MsgButtons::OK, MsgIcon::Critical);
        continue;
      }
      posix::Fd child(::openat(fd, entry.name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child) {
        noteLeft(left, full, info.id);
        continue;
      }
      fsops::ObjectInfo again;
      if (fsops::statAt(child.get(), nullptr, &again) != 0 || !(again.id == info.id)) {
        noteLeft(left, full, info.id);
        continue;
      }
      if (!deleteTree(child.get(), full, root, remove)) return false;
      if (remove && ::unlinkat(fd, entry.name.constData(), AT_REMOVEDIR) != 0 && errno != ENOTEMPTY &&
          errno != EEXIST && errno != ENOENT)
        rt_.dialogs().msgBox(cantDelete, MsgButtons::OK, MsgIcon::Critical);
      continue;
    }
    if (S_ISREG(info.mode) && (!d_->overwritten.count(info.id) || d_->missedIds.count(info.id))) {
      // Not overwritten by this run (added after the listing, unreadable, missed): stays.
      noteLeft(left, full, info.id);
      continue;
    }
    if (!remove) continue;
    // An overwritten file, or a link, FIFO, socket or device node, which hold no data
    // of their own (a link is removed, never followed).
    if (::unlinkat(fd, entry.name.constData(), 0) != 0 && errno != ENOENT) {
      const int number = errorNumberForErrno(errno);
      if (number == err::PathFileAccess) {
        rt_.dialogs().msgBox(cantDelete, MsgButtons::OK, MsgIcon::Critical);
        continue;
      }
      rt_.dialogs().msgBox(threeLineMessage(RuntimeError(number, kDeleteSource)), MsgButtons::OK,
                           MsgIcon::None);
      return false;
    }
  }
  return true;
}

void ModShred::findNotShredded() {
  deleteYield_.reset();
  for (int64_t r = 1; r <= view_.itemCount(); ++r) {
    const ShredItem it = view_.item(r);
    if (!it.isFolder) continue;
    fsops::TreeRoot root;
    if (root.open(it.path, it.id) != 0) continue;  // gone or replaced: its rows tell
    const QString path = fsops::withoutTrailingSlash(it.path);
    deleteTree(root.fd(), path, root, false);
  }
}

bool ModShred::everythingDone() const {
  return missed_.isEmpty() && notInPlace_.isEmpty() && notDeleted_.isEmpty() && notShredded_.isEmpty() &&
         keptNames_ == 0 && !deletionStopped_;
}

void ModShred::FinishShred() {
  d_->channel.close();
  rt_.doEvents();
  RunEnd end;
  if (rt_.g.gCancel && !deletionCancelled_) {
    rt_.dialogs().msgBox(QStringLiteral("Operation Canceled!"), MsgButtons::OK, MsgIcon::Critical);
  } else {
    // Without the deletion, the added folders are looked over for files the run did not
    // reach (created since the add, or unreadable), so the end message can name them.
    if (!d_->deletionRan) findNotShredded();
    end.deletionStopped = deletionStopped_;
    end.removed = view_.removeAfterShredding() && d_->deletionRan && !deletionStopped_;
    end.everythingDone = everythingDone();
    view_.runFinished(end);
    if (end.everythingDone) {
      rt_.dialogs().msgBox(
          QStringLiteral("All files selected have been Shreded.  It is impossible to recover "
                         "\r\nany of the previous data."),
          MsgButtons::OK, MsgIcon::Information);
    } else {
      rt_.dialogs().msgBox(missedMessage(), MsgButtons::OK, MsgIcon::Critical);
    }
  }
  view_.runIdle();
}

QString ModShred::missedMessage() const {
  QStringList parts;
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
  if (const qsizetype count = missed_.size()) {
    parts << (count == 1 ? QStringLiteral("1 file could not be shredded. Its previous data may still be "
                                          "recoverable:")
                         : QStringLiteral("%1 files could not be shredded. Their previous data may still be "
                                          "recoverable:")
                               .arg(count)) +
                 kCrLf + pathList(missed_);
  }
  if (const qsizetype count = notInPlace_.size()) {
    parts << QStringLiteral(
                 "%1 of the files lie on a file system that writes new data to new places "
                 "(btrfs, or ext4 with data=journal): the overwrite may not have reached the "
                 "old blocks, and the previous data may still be recoverable:")
                     .arg(count) +
                 kCrLf + pathList(notInPlace_);
  }
  if (keptNames_ > 0) {
    parts << (keptNames_ == 1 ? QStringLiteral("1 file or folder was overwritten but kept its name.")
                              : QStringLiteral("%1 files or folders were overwritten but kept their names.")
                                    .arg(keptNames_));
  }
  if (const qsizetype count = notShredded_.size()) {
    parts << QStringLiteral(
                 "%1 item(s) in the added folders were not shredded (added after the folder was "
                 "listed, unreadable, or another file system); their data may still be "
                 "recoverable:")
                     .arg(count) +
                 kCrLf + pathList(notShredded_);
  }
  if (const qsizetype count = notDeleted_.size()) {
    parts << QStringLiteral(
                 "%1 item(s) were not deleted because they were not shredded (added after the "
                 "folder was listed, unreadable, not overwritten, or another file system):")
                     .arg(count) +
                 kCrLf + pathList(notDeleted_);
  }
  return parts.join(kCrLf + kCrLf);
}

}  // namespace zev
