#include "engine/mod_shred.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <random>
#include <set>
#include <tuple>
#include <utility>

#include "engine/mod_shred_impl.h"
#include "platform/native_path.h"
#include "platform/rt_error.h"
#include "platform/runtime.h"

namespace zev {

namespace {

const QString kShredSource = QStringLiteral("modShred");

constexpr int kNameLength = 101;
// A generator that keeps drawing names that exist is given up on after this many.
constexpr int kMaxNameAttempts = 1000;

using Kind = RunReport::Kind;

// Lines for a recorded size S: the counter runs from 0 to S / 4080, so floor(S / 4080) + 1.
int64_t linesFor(double s) {
  if (!(s >= 0)) return 0;
  const double q = std::floor(s / 4080.0);
  if (q >= 9.0e18) return INT64_MAX;
  return static_cast<int64_t>(q) + 1;
}

// Files whose written lines did not land where their data lay.
void noteMoved(RunReport& report, const std::vector<fsops::PlaceProofs::Moved>& moved) {
  for (const auto& m : moved) report.note(Kind::NotInPlace, m.path, m.id);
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

ModShred::ModShred(Runtime& rt, ShredView& view)
    : drawName(randomName), rt_(rt), view_(view), d_(std::make_unique<Impl>(view)) {}

ModShred::~ModShred() = default;

const QStringList& ModShred::missedFiles() const {
  return d_->report.list(Kind::Missed);
}
const QStringList& ModShred::notInPlaceFiles() const {
  return d_->report.list(Kind::NotInPlace);
}
const QStringList& ModShred::notDeleted() const {
  return d_->report.list(Kind::NotDeleted);
}
const QStringList& ModShred::notShredded() const {
  return d_->report.list(Kind::NotShredded);
}
const QStringList& ModShred::sharedFiles() const {
  return d_->report.list(Kind::Shared);
}
const QStringList& ModShred::changedFiles() const {
  return d_->report.list(Kind::Changed);
}
const QStringList& ModShred::sharedBlockFiles() const {
  return d_->report.list(Kind::SharedBlocks);
}
const QStringList& ModShred::mountFolders() const {
  return d_->report.list(Kind::MountFolder);
}
int64_t ModShred::keptNames() const {
  return d_->report.keptNames();
}
bool ModShred::everythingDone() const {
  return d_->report.everythingDone();
}
QString ModShred::missedMessage() const {
  return d_->report.message();
}

void ModShred::BeginRun() {
  d_->report.clear();
  d_->run = RunRecord{};
}

void ModShred::noteMissed(int64_t row, const QString& path, const fsops::FileId& id) {
  d_->report.noteMissedRow(row, path, id);
  if (id.valid()) d_->run.notWritten(id);
}

int64_t ModShred::chosenNames(const fsops::FileId& id) {
  RunRecord& run = d_->run;
  const auto known = run.chosenNames.find(id);
  if (known != run.chosenNames.end()) return known->second;
  if (!run.rowsIndexed) {
    // Only runs that meet a file with several links pay for this, once.
    run.rowsIndexed = true;
    for (int64_t r = 1; r <= view_.fileCount(); ++r) {
      const ShredFile f = view_.file(r);
      if (f.id.valid()) run.rowsById[f.id].push_back(r);
      if (r % 4096 == 0) rt_.doEvents();
    }
  }
  // Two rows can be one entry spelled two ways (a folder and a file in it added apart):
  // what counts is each folder entry that holds the file now.
  // A folder's device and inode (a folder has one name), and the name in it.
  std::set<std::tuple<uint64_t, uint64_t, QByteArray>> entries;
  FileReach apart(view_);  // its own folders: the pass's stay as they are
  for (const int64_t r : run.rowsById[id]) {
    if (r > view_.fileCount()) continue;
    const ShredFile g = view_.file(r);
    int dirFd = -1;
    QString name;
    fsops::ObjectInfo folder, entry;
    if (apart.reachHere(g, &dirFd, &name) != 0 || fsops::statAt(dirFd, nullptr, &folder) != 0) continue;
    const QByteArray bytes = nativePath(name);
    if (fsops::statAt(dirFd, bytes.constData(), &entry) == 0 && entry.id == id)
      entries.emplace(folder.id.dev, folder.id.ino, bytes);
  }
  const int64_t count = int64_t(entries.size());
  run.chosenNames.emplace(id, count);
  return count;
}

namespace {

// A file reached for writing: looked at, then opened for writing once it is known that
// it may be. Its mode, when it had to be made writable, goes back after the close, or
// here when it was not written.
struct Target {
  posix::Fd obj;
  posix::Fd fd;
  fsops::ObjectInfo info;
  fsops::Placement placement = fsops::Placement::InPlace;
  std::vector<fsops::Extent> before;  // where its data lay, where the write must be proven to go
  int oldMode = -1;
  Target() = default;
  Target(Target&&) = default;
  Target& operator=(Target&&) = delete;
  ~Target() {
    if (oldMode >= 0 && obj) fsops::chmodFd(obj.get(), mode_t(oldMode));
  }
};

}  // namespace

ModShred::FileResult ModShred::overwriteFile(int64_t row, const ShredFile& f, fsops::SyncSet& sync) {
  fsops::OverwriteChannel& ch = d_->channel;
  FileReach& reach = d_->reach;
  // A row without an identity (a mount point, an unreadable folder) is never reached.
  if (!f.id.valid()) return FileResult::Missed;
  // Reached by an earlier row of this pass (its folder may have a new name by now).
  if (d_->pass.done.count(f.id)) return FileResult::Duplicate;
  // Reached, looked at, opened and checked on the lane: each step may wait for the disk.
  // A file with several links is only looked at there: whether it may be written is
  // decided here first, and nothing of it (not even its mode) changes before.
  auto open = [&](Target& t, const fsops::FileId& key, bool look) {
    int dirFd = -1;
    QString name;
    if (reach.reach(f, key, &dirFd, &name) != 0) return false;
    // Only the file's own mount counts: a file mounted over an entry is someone else's.
    if (look && fsops::lookAt(dirFd, name, f.id, reach.mountFor(f), &t.obj, &t.info) != 0) return false;
    if (look && t.info.nlink > 1) return true;
    if (fsops::openWritable(t.obj.get(), dirFd, name, t.info, &t.fd, &t.oldMode) != 0) return false;
    t.placement = reach.placement(f, t.fd.get(), t.info, &t.before);
    return true;
  };
  Target t;
  fsops::FileId key = reach.rootKey(f);
  if (!reach.lane().call([&] { return open(t, key, true); })) return FileResult::Missed;
  if (!t.fd) {
    // Data also reachable under a name the user did not choose is never written.
    if (uint64_t(chosenNames(t.info.id)) < t.info.nlink) return FileResult::Shared;
    key = reach.rootKey(f);
    if (!reach.lane().call([&] { return open(t, key, false); })) return FileResult::Missed;
  }
  const fsops::ObjectInfo& info = t.info;
  // Another size or data time than the add saw (or the run's last write left): another
  // program cut it or wrote it again, and the blocks it let go of held the chosen data
  // where no pass reaches them.
  if (!d_->run.asFound(info, f.size, f.mtime)) d_->run.changed.insert(info.id);
  fsops::ObjectInfo after;
  try {
    // The recorded size decides the lines; a file that has grown since gets further
    // lines until its whole present length is covered too.
    constexpr int64_t kLineBytes = fsops::OverwriteChannel::kLineBytes;
    int64_t lines = linesFor(f.size);
    const int64_t cover = info.size / kLineBytes + (info.size % kLineBytes != 0 ? 1 : 0);
    if (lines < cover) lines = cover;
    // More lines than a file's length can count (a sparse file near the largest size):
    // refused as such, never a length that wraps.
    if (lines > INT64_MAX / kLineBytes) raiseErrno(EFBIG, kShredSource);
    ch.adopt(t.fd.release(), lines * kLineBytes, kShredSource, {info.size, info.mtime});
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
    ch.linesDone();
    std::vector<fsops::PlaceProofs::Moved> moved;
    const bool ours = reach.lane().call([&] {
      // What the run leaves the file as, after its last byte: a later change is another
      // program's. Whether another program wrote meanwhile is known before the sync set
      // opens the file again.
      const bool only = ch.finish(kShredSource, &after);
      // Where the file system could have put the lines elsewhere, it is proven where they
      // went: a large file at once, small ones a batch at a time (their pages go together).
      if (!t.before.empty()) {
        posix::Fd own;
        if (lines * kLineBytes < fsops::OverwriteChannel::kLeaseFrom) {
          ch.dropLease();  // a descriptor kept for the proof must not keep a lease
          own = posix::Fd(::fcntl(ch.fd(), F_DUPFD_CLOEXEC, 0));
        }
        if (own) {
          moved = d_->proofs.add(std::move(own), std::move(t.before), f.path, info.id);
        } else if (!fsops::stillInPlace(ch.fd(), t.before)) {
          t.placement = fsops::Placement::NewPlaces;
        }
      }
      // The set opens the first file of a file system again: the lease must be gone by then.
      if (!sync.covers(info.id.dev)) ch.dropLease();
      sync.add(ch.fd(), info.id.dev, row);
      ch.closeChecked(kShredSource);
      // A read-only file made writable for the pass gets its mode back now: whether it stays
      // (no removal, changed by another program, a deletion stopped) is not known yet, and
      // its deletion does not need it writable. A later pass makes it writable again.
      if (t.oldMode >= 0) fsops::chmodFd(t.obj.get(), mode_t(std::exchange(t.oldMode, -1)));
      if (!after.id.valid()) {
        after = info;  // its size is the run's own; the time of its data is not known
        after.size = std::max(info.size, lines * kLineBytes);
        after.mtime = 0;
      }
      sync.wrote(lines * kLineBytes);
      return only;
    });
    if (!ours) d_->run.changed.insert(info.id);
    noteMoved(d_->report, moved);
  } catch (const RuntimeError&) {
    ch.close();
    d_->run.notWritten(info.id);
    return FileResult::Missed;
  }
  d_->pass.done.emplace(info.id, PassRecord::Done{f.path, d_->pass.folderMoves.size()});
  d_->run.wrote(after);
  if (t.placement == fsops::Placement::NewPlaces) d_->report.note(Kind::NotInPlace, f.path, info.id);
  if (t.placement == fsops::Placement::SharedBlocks) d_->report.note(Kind::SharedBlocks, f.path, info.id);
  return FileResult::Done;
}

void ModShred::duplicateRow(int64_t row, const ShredFile& f) {
  // Another name of the file, still under its own name: renamed as well, so no chosen
  // name survives.
  int dirFd = -1;
  QString name;
  fsops::ObjectInfo entry;
  if (d_->reach.reachHere(f, &dirFd, &name) == 0 &&
      fsops::statAt(dirFd, nativePath(name).constData(), &entry) == 0 && entry.id == f.id) {
    RenameShreddedFile(row);
    return;
  }
  // The same entry under another spelling: it follows the name the file was given.
  const auto it = d_->pass.done.find(f.id);
  const QString renamed = it != d_->pass.done.end() ? d_->pass.presentPath(it->second) : f.path;
  if (renamed != f.path) view_.fileRenamed(row, f.path, fsops::lastComponent(renamed), renamed);
}

void ModShred::folderGroupStep(int64_t row) {
  try {
    RenameShreddedFolder(row);
  } catch (const RuntimeError& e) {
    if (e.number() == err::InvalidPropertyValue) return;
    // The folder keeps its name; its files are overwritten all the same, so the pass goes on.
    d_->report.keptName();
    rt_.dialogs().msgBox(threeLineMessage(e), MsgButtons::OK, MsgIcon::Information);
  }
}

void ModShred::ShredPass() {
  fsops::SyncSet sync;
  d_->pass = PassRecord{};
  // Room for every file at once: growing a table of 100,000 entries rehashes it all in
  // one step, long enough to stop the window.
  d_->pass.done.reserve(size_t(view_.fileCount()));
  d_->run.overwritten.reserve(size_t(view_.fileCount()));
  d_->reach.newPass();
  // Every way out of the pass closes the file channel and makes this pass's writes
  // reach the storage before anything else starts over the files or deletes them.
  struct PassEnd {
    ModShred& self;
    fsops::SyncSet& sync;
    ~PassEnd() {
      self.d_->channel.close();
      self.d_->reach.close();
      fsops::PlaceProofs& proofs = self.d_->proofs;
      if (!proofs.empty())
        noteMoved(self.d_->report, self.d_->reach.lane().call([&] { return proofs.proveAll(); }));
      int e = 0;
      const std::vector<int64_t> failed = EventLoop::whileResponsive([&] { return sync.syncAll(&e); });
      for (int64_t row : failed) {
        if (row > self.view_.fileCount()) continue;
        const ShredFile f = self.view_.file(row);
        self.noteMissed(row, f.path, f.id);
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
        d_->pass.groupStart = row;
      }

      switch (result) {
        case FileResult::Missed:
          noteMissed(row, view_.file(row).path, f.id);
          break;
        case FileResult::Shared:
          // Kept with every chosen name: its data also lives under names outside the choice.
          d_->report.note(Kind::Shared, view_.file(row).path, f.id);
          d_->run.notWritten(f.id);
          break;
        case FileResult::Duplicate:
          // Written already in this pass under another row: counted once.
          duplicateRow(row, view_.file(row));
          view_.fileShredded(f.size);
          break;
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
  FileReach& reach = d_->reach;
  int dirFd = -1;
  QString oldName;
  int e = reach.reachHere(f, &dirFd, &oldName);
  QString name;
  for (int attempt = 0; e == 0 || e == EEXIST; ++attempt) {
    name = drawName();
    rt_.doEvents();
    // A nested event may have reached another folder: reach this one again.
    const fsops::FileId key = reach.rootKey(f);
    bool reached = true;
    e = reach.lane().call([&] {
      if (const int r = reach.reach(f, key, &dirFd, &oldName)) {
        reached = false;
        return r;
      }
      return fsops::renameIn(dirFd, oldName, name, f.id);
    });
    if (!reached || e != EEXIST || attempt + 1 >= kMaxNameAttempts) break;
  }
  if (e != 0) {
    // The content is overwritten all the same; the old name stays and is counted.
    if (!f.id.valid() || d_->run.keptName.insert(f.id).second) d_->report.keptName();
    return;
  }
  const QString newPath = fsops::joinPath(fsops::parentFolder(f.path), name);
  d_->pass.done[f.id] = PassRecord::Done{newPath, d_->pass.folderMoves.size()};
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
  if (parentError == 0 && fsops::statAt(parent.get(), nativePath(oldName).constData(), &info) == 0) {
    // Something else in the added folder's place (a link, another folder): it is not
    // renamed, and its files were reached as missed and are named already.
    if (!S_ISDIR(info.mode) || (id.valid() && !(info.id == id))) return;
    // A mount point cannot be renamed or deleted; its files were shredded all the same.
    if (fsops::mountedOverIn(info, parent.get())) {
      d_->report.note(Kind::MountFolder, folder, info.id);
      return;
    }
  }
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
  const QString newFolder = fsops::joinPath(parentPath, name);
  d_->reach.forgetRoots();
  d_->reach.close();
  // What is named at the end is named by the folder's new name.
  d_->report.folderRenamed(folder, newFolder);
  d_->pass.folderMoves.emplace_back(folder + QLatin1Char('/'), newFolder + QLatin1Char('/'));
  // The folder's own rows: the group that ended just before `row` (as the pass tracks it).
  int64_t first = d_->pass.groupStart;
  if (first < 1 || first > row - 1 || view_.file(first).rootFolder != f) first = 1;
  view_.folderRenamed(f, name, newFolder, first, row - 1);
}

void ModShred::FinishShred() {
  d_->channel.close();
  rt_.doEvents();
  RunEnd end;
  if (rt_.g.gCancel && !d_->report.wasDeletionCancelled()) {
    rt_.dialogs().msgBox(QStringLiteral("Operation Canceled!"), MsgButtons::OK, MsgIcon::Critical);
  } else {
    // Without the deletion, the added folders are looked over for files the run did not
    // reach (created since the add, or unreadable) or that another program changed.
    if (!d_->run.deletionRan) findNotShredded();
    end.deletionStopped = d_->report.wasDeletionStopped();
    end.removed = view_.removeAfterShredding() && d_->run.deletionRan && !end.deletionStopped;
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

}  // namespace zev
