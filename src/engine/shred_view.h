#pragma once
// The one interface between the shredding engine and the page that shows a run: the
// rows come in (paths, recorded sizes, root folders, identities), and renames,
// progress, counters and the ends of passes, deletions and runs go out. The bin page
// implements it over its grids and labels; engine tests use a fake.
#include <QString>
#include <cstdint>

#include "engine/safe_tree.h"

namespace zev {

// One file of the flat file list.
struct ShredFile {
  QString path;
  double size = 0;     // the size recorded when it was added
  QString rootFolder;  // the added folder it was found under; empty for a file added by itself
  fsops::FileId id;    // the identity recorded when it was added
  uint64_t mtime = 0;  // when its data last changed, as seen at the add (ns); 0: not known
};

// One item the user added.
struct ShredItem {
  QString path;
  bool isFolder = false;
  fsops::FileId id;
};

// How a run ended, for the page's idle state.
struct RunEnd {
  bool removed = false;          // the shredded items were deleted (removal ticked)
  bool deletionStopped = false;  // the deletion was cancelled or ended on an error
  bool everythingDone = false;   // every listed file overwritten, renamed and (if ticked) deleted
};

class ShredView {
 public:
  virtual ~ShredView() = default;

  // The flat file list, rows 1 to fileCount(), and the added items, rows 1 to itemCount().
  virtual int64_t fileCount() const = 0;
  virtual ShredFile file(int64_t row) const = 0;
  virtual int64_t itemCount() const = 0;
  virtual ShredItem item(int64_t row) const = 0;

  // The number of writes chosen on the page, as its text reads now.
  virtual double writes() const = 0;
  // "Remove files after shredding." is ticked.
  virtual bool removeAfterShredding() const = 0;

  // A file was given a new name: its row (and the item row of a file added by itself).
  virtual void fileRenamed(int64_t row, const QString& oldPath, const QString& name,
                           const QString& newPath) = 0;
  // An added folder was given a new name: its item row and the paths of its files.
  // Rows firstRow to lastRow are the folder's own files; other rows can lie below it only
  // where another added item lies inside it or holds it.
  virtual void folderRenamed(const QString& oldFolder, const QString& name, const QString& newFolder,
                             int64_t firstRow, int64_t lastRow) = 0;

  // Progress of the file being written: its line count, then the line reached.
  virtual void fileStarted(double lines) = 0;
  virtual void fileProgress(double line) = 0;
  // A file of the pass is done: the counters, bars, percentage and caption advance.
  virtual void fileShredded(double size) = 0;

  // The deletion: it starts over `files` rows, removes rows as their entries go, and ends.
  virtual void deletionStarted(int64_t files) = 0;
  virtual void fileRowRemoved(int64_t row) = 0;
  virtual void fileRowsDone() = 0;
  virtual void itemRowRemoved(int64_t row) = 0;
  virtual void deletionEnded() = 0;

  // The end of a run, before its message: the window, the offer of "DELETE ALL", the
  // percentage and the bar as they should be for how it ended.
  virtual void runFinished(const RunEnd& end) = 0;
  // After the message: the page and the desktop bar back in their idle state.
  virtual void runIdle() = 0;
};

}  // namespace zev
