#include "bin/mod_process_drag_drop.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <QLineEdit>
#include <cerrno>
#include <climits>
#include <cmath>

#include "bin/bin_page_impl.h"
#include "bin/grid_rows.h"
#include "controls/flex_grid.h"
#include "controls/progress_bar.h"
#include "engine/recursive_search.h"
#include "engine/safe_tree.h"
#include "platform/dialogs.h"
#include "platform/native_path.h"
#include "platform/numbers.h"
#include "platform/rt_error.h"
#include "platform/runtime.h"

namespace zev {

namespace {
const QString kSource = QStringLiteral("modProcessDragDrop");
const QString kCrLf = QStringLiteral("\r\n");
// How much of a path too long to add its message shows.
constexpr qsizetype kShownPathChars = 200;
}  // namespace

QString BareName(const QString& path) {
  return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QString SizeBytesText(double bytes) {
  return QString::number(static_cast<qint64>(std::llround(bytes)));
}

// ---- Adding paths to the bin ----

namespace {
// Whether two paths of one object name the same folder entry: the same name in the same
// folder. (Two names of a file with several links are two entries.)
bool sameEntry(const QString& a, const QString& b) {
  if (fsops::lastComponent(a) != fsops::lastComponent(b)) return false;
  fsops::ObjectInfo fa, fb;
  return fsops::statAt(AT_FDCWD, nativePath(fsops::parentFolder(a)).constData(), &fa) == 0 &&
         fsops::statAt(AT_FDCWD, nativePath(fsops::parentFolder(b)).constData(), &fb) == 0 && fa.id == fb.id;
}
}  // namespace

void BinPage::CheckForDuplicate() {
  PendingItem& it = pending_;
  it.gDuplicate = false;
  for (int64_t i = 1; i <= fgFiles->rows() - 1; ++i) {
    const QString path = fgFiles->textMatrix(i, col::Path);
    // The same object under another spelling ("x/", "//x", a bind path, "a/../x") is the
    // same item: two items of one folder would shred it twice and then miss each other.
    if (path == it.gItemPath ||
        (!it.identity.isEmpty() && fgFiles->textMatrix(i, col::Identity) == it.identity &&
         (it.links <= 1 || sameEntry(path, it.gItemPath)))) {
      it.gDuplicate = true;
      break;
    }
  }
}

// A path/file access error is reported and the add goes on with its next step.
template <class F>
void BinPage::addStep(F&& f) {
  try {
    f();
  } catch (const RuntimeError& e) {
    if (e.number() != err::PathFileAccess) throw;
    rt_.dialogs().msgBox(
        QStringLiteral("Can not ADD this file or folder.") + kCrLf + kCrLf + displayText(pending_.gItemPath),
        MsgButtons::OK, MsgIcon::Critical);
  }
}

namespace {
// A path that would name something other than what it shows is refused with `reason`;
// the path is shown with the NUL bytes it may hold made visible.
void refusePath(DialogService& dialogs, const QString& path, const QString& reason) {
  QString shown = displayText(path.left(kShownPathChars));
  shown.replace(QChar(0), QChar(0xFFFD));
  if (path.size() > kShownPathChars) shown += QStringLiteral("...");
  dialogs.msgBox(
      QStringLiteral("Can not ADD this file or folder.") + kCrLf + kCrLf + shown + kCrLf + kCrLf + reason,
      MsgButtons::OK, MsgIcon::Critical);
}
}  // namespace

// One path into the bin. Errors that end the add are raised to the caller's handler.
void BinPage::addPath(const QString& given, AddRoad road) {
  PendingItem& it = pending_;
  if (given.contains(QChar(0))) {
    // The system ends a path at its first NUL byte: the row would show one object and
    // stand for another.
    it.gItemPath = given;
    refusePath(rt_.dialogs(), given,
               QStringLiteral("Its path holds a NUL byte, which no path can; it was not added."));
    return;
  }
  if (nativePath(given).size() >= PATH_MAX) {
    // The system refuses such a path whatever it names; and every row listed below it
    // would carry all of it.
    it.gItemPath = given;
    refusePath(rt_.dialogs(), given,
               QStringLiteral("Its path is longer than the system allows (%1 bytes); it was not added.")
                   .arg(PATH_MAX));
    return;
  }
  // One spelling per object, for the rows and the listing below it ("//a/./b/" is "/a/b").
  const QString p = fsops::normalisedPath(given);
  // The object itself (a trailing "/" is gone): "link/" must not resolve through the link.
  const QString& entry = p;
  it.gIsFolder = false;
  it.gItemName = BareName(p);
  it.gItemPath = p;
  it.gItemSize = 0;
  it.identity.clear();
  it.links = 0;
  it.mtime = 0;
  // One look at the entry itself (never through a link): its kind, length and identity.
  fsops::ObjectInfo st;
  bool known = false;
  addStep([&] {
    if (const int e = fsops::statAt(AT_FDCWD, nativePath(entry).constData(), &st)) raiseErrno(e, kSource);
    known = true;
    it.gItemSize = double(st.size);
    it.identity = st.id.text();
    it.links = S_ISDIR(st.mode) ? 1 : st.nlink;
    it.mtime = st.mtime;
  });
  CheckForDuplicate();
  if (it.gDuplicate) return;
  if (known && S_ISLNK(st.mode)) {
    // A link is never added, with or without a trailing "/": what it points to lies
    // outside the user's choice, and nothing may ever be shredded or deleted through it.
    rt_.dialogs().msgBox(QStringLiteral("Can not ADD this file or folder.") + kCrLf + kCrLf +
                             displayText(entry) + kCrLf + kCrLf +
                             QStringLiteral("It is a symbolic link; what it points to was not added."),
                         MsgButtons::OK, MsgIcon::Critical);
    return;
  }
  if (known && !S_ISDIR(st.mode) &&
      fsops::mountedOverIn(st, AT_FDCWD, nativePath(fsops::parentFolder(entry)).constData())) {
    // Another file system's file mounted over this name (as containers have): writing it
    // would destroy data outside the user's choice.
    rt_.dialogs().msgBox(QStringLiteral("Can not ADD this file or folder.") + kCrLf + kCrLf +
                             displayText(entry) + kCrLf + kCrLf +
                             QStringLiteral("It is a mount point: a file of another file system is mounted "
                                            "there; it was not added."),
                         MsgButtons::OK, MsgIcon::Critical);
    return;
  }

  if (known && S_ISDIR(st.mode)) {
    it.gItemSize = 0;
    it.gIsFolder = true;
    if (road == AddRoad::Drop) host_.mainWindow().show();
    // The listing's display, put back however the listing ends.
    struct Listing {
      BinPage& page;
      bool desktopBar;
      ~Listing() {
        if (desktopBar) page.host_.pbShredder().setVisible(false);
        page.txtAddFile->setVisible(false);
        page.fgFilesALL->setVisibleProp(true);
      }
    } listing{*this, road == AddRoad::Add};
    fgFilesALL->setVisibleProp(false);
    rt_.doEvents();
    txtAddFile->setVisible(true);
    if (road == AddRoad::Add) host_.pbShredder().setVisible(true);
    const int64_t firstRow = fgFilesALL->rows() - 1;
    try {
      const ListingResult found = search_->RecursiveSearch(entry, true, it.gItemPath, *this);
      it.gItemSize = found.bytes;
      if (found.rootId.valid()) it.identity = found.rootId.text();
      // What could not be read is named now; the run counts it as not shredded.
      for (const QString& folder : found.unreadable)
        rt_.dialogs().msgBox(
            QStringLiteral("Can not ADD this file or folder.") + kCrLf + kCrLf + displayText(folder),
            MsgButtons::OK, MsgIcon::Critical);
    } catch (const RuntimeError& e) {
      if (e.number() != err::PathFileAccess) {
        // The folder gets no bin row: the files listed for it so far must not stay in
        // the flat list, where a run would shred them unseen.
        for (int64_t r = fgFilesALL->rows() - 2; r >= firstRow; --r) fgFilesALL->removeItem(r);
        throw;
      }
      rt_.dialogs().msgBox(
          QStringLiteral("Can not ADD this file or folder.") + kCrLf + kCrLf + displayText(it.gItemPath),
          MsgButtons::OK, MsgIcon::Critical);
    }
  }

  const QPixmap icon = host_.smallIcon(it.gItemPath);
  GridRowFields row{it.gItemName,
                    kbText(it.gItemSize),
                    it.gItemPath,
                    SizeBytesText(it.gItemSize),
                    it.gIsFolder ? QStringLiteral("True") : QStringLiteral("False"),
                    true,
                    it.identity,
                    it.gIsFolder || it.identity.isEmpty() ? QString() : QString::number(it.mtime)};
  appendGridRow(*fgFiles, icon, row);
  if (!it.gIsFolder) {
    row.hasLast = false;  // a file added by itself has no root folder
    appendGridRow(*fgFilesALL, icon, row);
  }
}

namespace {
void reportAddError(DialogService& dialogs, const RuntimeError& e, const QString& path) {
  if (e.number() == err::FormatMismatch) {
    dialogs.msgBox(QStringLiteral("Can not add this file or folder.") + kCrLf + kCrLf + displayText(path),
                   MsgButtons::OK, MsgIcon::Critical);
  } else {
    dialogs.msgBox(threeLineMessage(e), MsgButtons::OK, MsgIcon::None);
  }
}
}  // namespace

void BinPage::addPathReported(const QString& p) {
  try {
    addPath(p, AddRoad::Add);
  } catch (const RuntimeError& e) {
    reportAddError(rt_.dialogs(), e, pending_.gItemPath);
  }
}

void BinPage::AddPathToBin(const QString& path) {
  if (binBusy()) {
    held_.push_back([this, path] {
      BusyScope adding(*this, kAdd);
      addPathReported(path);
      guarded([this] { TotalBytes(); });
    });
    return;
  }
  {
    BusyScope adding(*this, kAdd);
    addPathReported(path);
  }
  runHeld();
}

void BinPage::dropBatch(const DropData& data) {
  BusyScope adding(*this, kAdd);
  fgFiles->setVisibleProp(false);
  // The path the messages name: the dropped item being added, none before the first.
  QString current;
  try {
    const QStringList files = data.files();
    for (const QString& p : files) {
      current = p;
      addPath(p, AddRoad::Drop);
    }
  } catch (const RuntimeError& e) {
    reportAddError(rt_.dialogs(), e, current);
  }
  fgFiles->setVisibleProp(true);
  guarded([this] { TotalBytes(); });
}

void BinPage::fgFiles_OLEDragDrop(const DropData& data) {
  if (binBusy()) {
    held_.push_back([this, data] { dropBatch(data); });
    return;
  }
  dropBatch(data);
  runHeld();
}

void BinPage::commandLineBatch(const ArgumentList& list, int count) {
  BusyScope adding(*this, kAdd);
  try {
    for (int i = 1; i <= count; ++i) {
      if (i >= list.size()) raiseError(err::SubscriptOutOfRange, QStringLiteral("frmMain"));
      // A request comes from another process, whose folder this program does not share.
      if (!list[i].startsWith(QLatin1Char('/')))
        refusePath(
            rt_.dialogs(), list[i],
            QStringLiteral("Its path is not absolute (it does not begin with \"/\"); it was not added."));
      else
        addPathReported(list[i]);
    }
    TotalBytes();
  } catch (const RuntimeError& e) {
    if (e.number() == err::FormatMismatch) {
      rt_.dialogs().msgBox(QStringLiteral("Can not add this file."), MsgButtons::OK, MsgIcon::Critical);
    } else {
      rt_.dialogs().msgBox(threeLineMessage(e), MsgButtons::OK, MsgIcon::None);
    }
  }
}

void BinPage::ProcessCommandLine(const ArgumentList& list) {
  // The count belongs to the list as it was handed over, even when the list is held.
  const int count = rt_.g.gNumArgs > 0 ? rt_.g.gNumArgs : 0;
  if (binBusy()) {
    held_.push_back([this, list, count] { commandLineBatch(list, count); });
    return;
  }
  commandLineBatch(list, count);
  runHeld();
}

void BinPage::runHeld() {
  while (!held_.empty() && !binBusy()) {
    std::function<void()> job = std::move(held_.front());
    held_.pop_front();
    job();
  }
  if (!binBusy() && totalsDue_) guarded([this] { TotalBytes(); });
}

}  // namespace zev
