#pragma once
// The Radazivi Bin page (picPage(1) of the main window): the bin grid, the flat file
// list, the totals, the number of writes and the run's buttons.
#include <QFrame>
#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

#include "bin/bin_host.h"
#include "engine/recursive_search.h"
#include "engine/shred_view.h"
#include "platform/runtime.h"

class QLabel;
class QLineEdit;
class QCheckBox;
class QPushButton;

namespace zev {

class Runtime;
class RuntimeError;
class FlexGrid;
class DropData;
class ProgressBar;
class SpinScrollBar;
class ModShred;
class ModRecursiveSearch;

// The path being added to the bin.
struct PendingItem {
  QString gItemName;
  QString gItemPath;
  double gItemSize = 0;
  bool gIsFolder = false;
  bool gDuplicate = false;
  QString identity;    // the added object's identity, "dev:ino:birth:gen"
  uint64_t links = 0;  // names of the object (1 for a folder), when it was looked at
  uint64_t mtime = 0;  // when a file's data last changed, when it was looked at (ns)
};

class BinPage : public QFrame, private ShredView, private ListingSink {
  Q_OBJECT
 public:
  BinPage(Runtime& rt, BinHost& host, QWidget* parent);
  ~BinPage() override;

  // The bin grids' column set-up (the main window's load calls it).
  void InitGrids();
  ModShred& modShred() { return *shred_; }
  ModRecursiveSearch& modRecursiveSearch() { return *search_; }

  // Public operations of the main window that live on this page.
  void TotalBytes();
  void CheckForDuplicate();
  // Adds one path; the caller runs TotalBytes after its batch. While a run or another
  // add is going the path is held and added, with its totals, once that has ended.
  void AddPathToBin(const QString& path);
  void ClearBin();
  void ShredFilesFolders();
  void ProcessCommandLine(const ArgumentList& list);

  // Event handlers, connected to the controls.
  void cmdShred_file_Click();
  void cmd_DELall_Click();
  void fgFiles_OLEDragDrop(const DropData& data);
  void fgFiles_MouseDown(int button, int shift, float x, float y);
  void fgFiles_MouseMove(int button, int shift, float x, float y);
  void fgFiles_MouseUp(int button, int shift, float x, float y);
  void txtNo_file_Change();
  void vsNo_file_Change();
  void vsNo_file_GotFocus();

  // Sets the main window to its collapsed height. By default this page does it on
  // the runtime's main window; the main window may put its own routine here.
  std::function<void()> CollapseWindow;

  // A file-shredding run is going (from the confirmation to the end of its click).
  bool runGoing() const { return (busy_ & kRun) != 0; }
  // Anything is changing the bin: a run, an add, a removal, a clear or a deletion.
  bool binBusy() const { return busy_ != 0; }
  // The item being added.
  const PendingItem& pending() const { return pending_; }
  // Adds and hand-overs waiting for the bin to be free.
  size_t heldRequests() const { return held_.size(); }

  // Controls, by their names.
  FlexGrid* fgFiles;
  FlexGrid* fgFilesALL;
  QLabel* lblFilesHeading;
  QLabel* lblBytesHeading;
  QLabel* lblTotalCaption;
  QLabel* lblSoFarCaption;
  QLabel* lblLeftCaption;
  QLabel* lblPercentCaption;
  QLabel* lblTotal_file;
  QLabel* lblTotalFiles_file;
  QLabel* lblBytes_file;
  QLabel* lblBytesFiles_file;
  QLabel* lblFree_file;
  QLabel* lblFreeFiles_file;
  QLabel* lblPercent_file;
  QLabel* lblNoCaption;
  QLineEdit* txtNo_file;
  SpinScrollBar* vsNo_file;
  QCheckBox* chk_RemFiles;
  QPushButton* cmdBack_file;
  QPushButton* cmd_Show;
  QPushButton* cmd_DELall;
  QPushButton* cmdShred_file;
  QLineEdit* txtAddFile;
  ProgressBar* pbFile;
  ProgressBar* pbShred_file;

 private:
  // What is changing the bin right now; adds arriving meanwhile are held.
  enum Busy : unsigned { kRun = 1, kAdd = 2, kRemove = 4, kClear = 8, kDelete = 16 };
  class BusyScope;
  enum class AddRoad { Drop, Add };

  void runHeld();
  void report(const RuntimeError& e);
  template <class F>
  void guarded(F&& f);

  void startRun(double writes);
  void cancelBranch();
  void expandWindow();
  void collapseMainWindow();

  void addPath(const QString& p, AddRoad road);
  template <class F>
  void addStep(F&& f);
  void addPathReported(const QString& p);
  void dropBatch(const DropData& data);
  void commandLineBatch(const ArgumentList& list, int count);
  void removeCurrentItem(int button);
  void advanceCounters(double s);

  // ShredView: the engine's view of this page.
  int64_t fileCount() const override;
  ShredFile file(int64_t row) const override;
  int64_t itemCount() const override;
  ShredItem item(int64_t row) const override;
  double writes() const override;
  bool removeAfterShredding() const override;
  void fileRenamed(int64_t row, const QString& oldPath, const QString& name, const QString& newPath) override;
  void folderRenamed(const QString& oldFolder, const QString& name, const QString& newFolder,
                     int64_t firstRow, int64_t lastRow) override;
  void fileStarted(double lines) override;
  void fileProgress(double line) override;
  void fileShredded(double size) override;
  void deletionStarted(int64_t files) override;
  void fileRowRemoved(int64_t row) override;
  void fileRowsDone() override;
  void itemRowRemoved(int64_t row) override;
  void deletionEnded() override;
  void runFinished(const RunEnd& end) override;
  void runIdle() override;
  // ListingSink: rows of a folder being added.
  void fileListed(const ShredFile& file, const QString& name) override;
  void listingProgress(const QString& path) override;

  Runtime& rt_;
  BinHost& host_;
  PendingItem pending_;
  std::unique_ptr<ModShred> shred_;
  std::unique_ptr<ModRecursiveSearch> search_;
  unsigned busy_ = 0;
  bool passing_ = false;    // the run's writes are going
  bool totalsDue_ = false;  // totals asked for during the writes
  std::deque<std::function<void()>> held_;
};

}  // namespace zev
