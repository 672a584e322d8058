#pragma once
// The shredding engine: overwrite passes over the flat file list, random names,
// deletion of the shredded items and the end of a run.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

#include "engine/file_page.h"
#include "platform/events.h"

namespace zev {

class Runtime;
namespace fsops {
class SyncSet;
}

class ModShred {
 public:
  ModShred(Runtime& rt, FilePageControls& ui);
  ~ModShred();
  ModShred(const ModShred&) = delete;
  ModShred& operator=(const ModShred&) = delete;

  // One write over every file of the flat file list.
  void ShredPass();
  // Random name for the file of row gRow / the folder whose group ended at row gRow - 1.
  void RenameShreddedFile();
  void RenameShreddedFolder();
  // Deletes every listed file bottom-up, then every added folder, empties both lists.
  void DeleteShreddedItems();
  // Deletes a folder and everything in it; reports its own failures.
  void DeleteDirectory(const QString& path);
  // Ends a run: closes the file channel, tells the outcome, restores the page.
  void FinishShred();

  // A run starts: forget the files missed by an earlier run.
  void BeginRun();
  // Files that some write of this run could not overwrite, in the order first missed.
  const QStringList& missedFiles() const { return missed_; }
  // The end message of a run that missed files: how many, and the first few paths.
  QString missedMessage() const;

  // Line yields and bar updates of the pass happen once this many ms have passed
  // since the last (0: after every line). Fixed yields around each file always run.
  YieldThrottle& lineYield() { return lineYield_; }
  // The deletion of the listed files yields once this many ms have passed since the last.
  YieldThrottle& deleteYield() { return deleteYield_; }

  // Draws a random 101-character name; tests may replace it to force collisions.
  std::function<QString()> drawName;

 private:
  enum class FileResult { Done, Missed, Cancelled };
  // Overwrites the file of `row` in place; a file that cannot be opened, written or
  // closed is Missed. Registers the file's file system with `sync`.
  FileResult overwriteFile(int64_t row, double s, fsops::SyncSet& sync);
  // RenameShreddedFolder under the pass's handler.
  void folderGroupStep();
  void advanceCounters(double s);
  void noteMissed(int64_t row, const QString& path);

  struct Impl;
  Runtime& rt_;
  FilePageControls& ui_;
  QStringList missed_;
  YieldThrottle lineYield_{10};
  YieldThrottle deleteYield_{10};
  Impl* d_;
};

// The default random name: 101 characters of 0-9, A-Z, a-z.
QString randomName();

}  // namespace zev
