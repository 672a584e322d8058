#pragma once
// The free-space page (picPage(2) of the main window): the drive list, the number of
// writes and the wipe's progress.
#include <QFrame>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/wipe_files.h"
#include "freespace/free_space_host.h"
#include "platform/file_system_object.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace zev {

class Runtime;
class FlexGrid;
class ProgressBar;
class SpinScrollBar;
class RuntimeError;

// The wipe's module-level state, as the pass leaves it for the clean-up.
struct FreeSpaceState {
  int gWriteNo = 0;       // the current pass, 1 to N
  int64_t gFileNo = 0;    // the current wipe file: 0, 1, ... (no upper bound)
  QString gTempPath;      // the wipe folder followed by "/"
  double gFreeSpace = 0;  // bytes, as last measured
  double gPrevFreeSpace = 0;
  double gFreeDiff = 0;
};

class FreeSpacePage : public QFrame {
  Q_OBJECT
 public:
  FreeSpacePage(Runtime& rt, FreeSpaceHost& host, QWidget* parent);
  ~FreeSpacePage() override;

  // The drive grid's header texts and column widths (the main window's InitGrids).
  void InitDriveGrid();
  // Fills the drive grid (called once by the main window's load, after InitGrids).
  void LoadDrives();
  // Refreshes the free space of the selected drive row.
  void UpdateFreeSpace();

  void cmdShred_Click();
  // One pass of the wipe.
  void Shred();
  // Closes and deletes the pass's wipe files, shows the end of the pass, goes idle.
  void Cleanup_Files();

  void txtNo_Change();
  void vsNo_Change();
  void vsNo_GotFocus();

  // A stop request (SIGINT, SIGTERM, SIGHUP, routed here by the application's exit
  // order): a running wipe is cancelled and cleaned up without a message, and quitApp
  // runs once the wipe has unwound.
  void stopRequested();
  bool wipeRunning() const { return running_ > 0; }
  std::function<void()> quitApp;

  FileSystemObject& fso() { return oFSO; }
  FreeSpaceState& state() { return st_; }
  // The wipe file's line count (1000001 lines, about 1 GB); tests make it small.
  void setLinesPerFile(int32_t n) { linesPerFile_ = n; }
  // Whether a wipe file is open now.
  bool wipeFileOpen() const { return wipe_.fileOpen(); }
  WipeFiles& wipeFiles() { return wipe_; }

  QLabel* lblDrivesCaption;
  FlexGrid* fgDrives;
  QLabel* lblNoCaption;
  QLineEdit* txtNo;
  SpinScrollBar* vsNo;
  QLineEdit* txtWrites;
  QLabel* lblTotalCaption;
  QLabel* lblFreeCaption;
  QLabel* lblBytesCaption;
  QLabel* lblPercentCaption;
  QLabel* lblTotal;
  QLabel* lblFree;
  QLabel* lblBytes;
  QLabel* lblPercent;
  ProgressBar* pbShred;
  QPushButton* cmdBackFS;
  QPushButton* cmdShred;

 private:
  // Runs one step of a pass; false when the error handler ended the pass.
  template <class F>
  bool step(F&& f);
  bool onShredError(const RuntimeError& e);
  // The disk-full error of a pass: true when a further wipe file is to take what is left.
  bool diskFull();
  // False when the error handler ended the pass.
  bool progressUpdate(int32_t j, double accumulator);
  // The selected row's drive as the list found it.
  WipeDrive selectedDrive() const;
  QString selectedCell(int col) const;
  double labelNumber(const QLabel* l) const;
  void setCaption(const QString& text);

  Runtime& rt_;
  FreeSpaceHost& host_;
  FileSystemObject oFSO;
  FreeSpaceState st_;
  WipeFiles wipe_;
  std::vector<Drive> listed_;  // the drive of row r at r - 1
  QString stopMessage_;        // why the wipe stopped, shown in place of the cancel message
  int32_t linesPerFile_ = 1000001;
  int running_ = 0;
  bool stopping_ = false;
  bool fileFull_ = false;  // the open wipe file met the full disk and was closed
};

}  // namespace zev
