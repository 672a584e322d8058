#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSet>
#include <cerrno>
#include <vector>

#include "engine/mod_shred.h"
#include "engine/mod_shred_impl.h"
#include "platform/native_path.h"
#include "platform/rt_error.h"
#include "platform/runtime.h"

// The deletion of what a run shredded, and the look over the added folders of a run
// without it.
namespace zev {

namespace {

const QString kShredSource = QStringLiteral("modShred");
const QString kDeleteSource = QStringLiteral("DeleteDirectory");
const QString kCrLf = QStringLiteral("\r\n");

using Kind = RunReport::Kind;

}  // namespace

void ModShred::DeleteShreddedItems() {
  d_->run.deletionRan = true;
  RunReport& report = d_->report;
  FileReach& reach = d_->reach;
  const RunRecord& run = d_->run;
  report.resetDeletion();
  // A deletion names anew what it leaves (a "DELETE ALL" after a stopped one too).
  report.startDeletion();
  // 380 and 53 skip the failed step; any other error is told and ends the deletion.
  auto step = [&](auto&& fn) {
    try {
      fn();
      return true;
    } catch (const RuntimeError& e) {
      if (e.number() == err::InvalidPropertyValue || e.number() == err::FileNotFound) return true;
      report.deletionStopped(false);
      rt_.dialogs().msgBox(threeLineMessage(e), MsgButtons::OK, MsgIcon::Information);
      return false;
    }
  };
  auto cancelled = [&] {
    if (!rt_.g.gCancel) return false;
    report.deletionStopped(true);
    return true;
  };
  reach.forgetRoots();
  struct Closer {
    FileReach& reach;
    ~Closer() { reach.close(); }
  } closer{reach};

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
          enum class Verdict { Unlinked, NotReachable, Stays, Changed };
          int e = 0;
          fsops::ObjectInfo info;
          const fsops::FileId key = reach.rootKey(f);
          const Verdict verdict = reach.lane().call([&] {
            int dirFd = -1;
            QString name;
            e = reach.reach(f, key, &dirFd, &name);
            if (e == 0) e = fsops::statAt(dirFd, nativePath(name).constData(), &info);
            if (e == ENOENT) raiseErrno(e, kShredSource);  // already gone: the row goes
            // Not reachable inside the user's choice (a link or another mount in its way).
            if (e != 0) return Verdict::NotReachable;
            // Only what this run overwrote goes; anything else stays (a row without an
            // identity too: it names nothing the run may delete, and what stands there is
            // named as left). The run's record is only read here, while the window's
            // thread waits for this job.
            if (!S_ISREG(info.mode) || !run.overwritten.count(info.id) || !(info.id == f.id) ||
                fsops::mountedOver(info, reach.mountFor(f)))
              return Verdict::Stays;
            // Changed by another program while the run had it or since its last write: what
            // it wrote or let go of would be left in freed blocks.
            if (!run.asLeft(info)) return Verdict::Changed;
            if (::unlinkat(dirFd, nativePath(name).constData(), 0) != 0) raiseErrno(errno, kShredSource);
            return Verdict::Unlinked;
          });
          // What stays is named, and the deletion goes on.
          if (verdict == Verdict::NotReachable) {
            gone = false;
            report.note(Kind::NotDeleted, f.path, f.id);
          } else if (verdict == Verdict::Stays) {
            gone = false;
            report.note(Kind::NotDeleted, f.path, info.id);
          } else if (verdict == Verdict::Changed) {
            gone = false;
            report.note(Kind::Changed, f.path, info.id);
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
      if (report.wasDeletionCancelled()) return;
    } else if (it.isFolder) {
      DeleteDirectory(it.path, it.id);
      if (report.wasDeletionCancelled()) return;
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
    d_->report.note(Kind::NotDeleted, path);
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
  // A mount point stays (it cannot be removed): emptied, and named with its reason.
  if (fsops::mountedOverIn(root.info(), parent.get())) {
    d_->report.note(Kind::MountFolder, folder, root.info().id);
    return;
  }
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
  RunReport& report = d_->report;
  const Kind left = remove ? Kind::NotDeleted : Kind::NotShredded;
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
    report.note(left, path);
    return true;
  }
  for (const Entry& entry : entries) {
    // A large tree takes long enough to freeze the windows; the bin page holds every
    // change of the lists meanwhile.
    if (deleteYield_.due()) rt_.doEvents();
    if (remove && rt_.g.gCancel) {
      report.deletionStopped(true);
      return false;
    }
    const QString full = fsops::joinPath(path, pathText(entry.name));
    fsops::ObjectInfo info;
    if (const int e = fsops::statAt(fd, entry.name.constData(), &info)) {
      if (e != ENOENT) report.note(left, full);
      continue;
    }
    if (!root.sameMount(info)) {
      // Another file system mounted here: never entered, never deleted.
      report.note(left, full, info.id);
      continue;
    }
    // Named already (missed, or not what was listed): it stays, named where it is now.
    if (report.named(info.id)) {
      report.foundAt(info.id, full);
      continue;
    }
    if (S_ISDIR(info.mode)) {
      if (remove && fsops::makeFolderUsable(fd, pathText(entry.name)) != 0) {
        rt_.dialogs().msgBox(cantDelete, MsgButtons::OK, MsgIcon::Critical);
        continue;
      }
      posix::Fd child(::openat(fd, entry.name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child) {
        report.note(left, full, info.id);
        continue;
      }
      fsops::ObjectInfo again;
      if (fsops::statAt(child.get(), nullptr, &again) != 0 || !(again.id == info.id)) {
        report.note(left, full, info.id);
        continue;
      }
      if (!deleteTree(child.get(), full, root, remove)) return false;
      if (remove && ::unlinkat(fd, entry.name.constData(), AT_REMOVEDIR) != 0 && errno != ENOTEMPTY &&
          errno != EEXIST && errno != ENOENT)
        rt_.dialogs().msgBox(cantDelete, MsgButtons::OK, MsgIcon::Critical);
      continue;
    }
    if (S_ISREG(info.mode) && !d_->run.overwritten.count(info.id)) {
      // Not overwritten by this run (added after the listing, unreadable, missed): stays.
      report.note(left, full, info.id);
      continue;
    }
    if (S_ISREG(info.mode) && !d_->run.asLeft(info)) {
      // Changed by another program while the run had it or since: stays, and is named.
      report.note(Kind::Changed, full, info.id);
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
  // Files added by themselves: another program may have written to them since.
  for (int64_t r = 1; r <= view_.itemCount(); ++r) {
    const ShredItem it = view_.item(r);
    if (it.isFolder || !it.id.valid()) continue;
    posix::Fd parent;
    fsops::ObjectInfo info;
    if (fsops::openParentOf(it.path, &parent) == 0 &&
        fsops::statAt(parent.get(), nativePath(fsops::lastComponent(it.path)).constData(), &info) == 0 &&
        info.id == it.id && S_ISREG(info.mode) && !d_->run.asLeft(info))
      d_->report.note(Kind::Changed, it.path, info.id);
  }
  for (int64_t r = 1; r <= view_.itemCount(); ++r) {
    const ShredItem it = view_.item(r);
    if (!it.isFolder) continue;
    fsops::TreeRoot root;
    if (root.open(it.path, it.id) != 0) continue;  // gone or replaced: its rows tell
    const QString path = fsops::withoutTrailingSlash(it.path);
    deleteTree(root.fd(), path, root, false);
  }
}

}  // namespace zev
