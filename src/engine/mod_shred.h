#pragma once
// The shredding engine: overwrite passes over the flat file list, random names,
// deletion of the shredded items and the end of a run. It reaches the page that
// shows the run only through ShredView.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>

#include "engine/safe_tree.h"
#include "engine/shred_view.h"
#include "platform/events.h"

namespace zev {

class Runtime;
namespace fsops {
class SyncSet;
}

class ModShred {
 public:
  ModShred(Runtime& rt, ShredView& view);
  ~ModShred();
  ModShred(const ModShred&) = delete;
  ModShred& operator=(const ModShred&) = delete;

  // A run starts: forget what an earlier run did.
  void BeginRun();
  // One write over every file of the flat file list.
  void ShredPass();
  // Random name for the file of `row`; a failure leaves the name and is counted.
  void RenameShreddedFile(int64_t row);
  // Random name for the added folder whose group of files ended just before `row`.
  void RenameShreddedFolder(int64_t row);
  // Deletes what this run overwrote: listed files bottom-up, then every added folder;
  // anything else met stays and is named at the end. Stops between entries on cancel.
  void DeleteShreddedItems();
  // Deletes an added folder and what in it may go; reports its own failures.
  void DeleteDirectory(const QString& path, const fsops::FileId& id = {});
  // Ends a run: closes the file channel, tells the outcome, restores the page.
  void FinishShred();

  // Files that some write of this run could not overwrite, in the order first missed.
  const QStringList& missedFiles() const;
  // Files overwritten on a file system where the overwrite may not reach the old blocks.
  const QStringList& notInPlaceFiles() const;
  // Entries the deletion left because they were not shredded.
  const QStringList& notDeleted() const;
  // Files in the added folders that were not shredded: rows without an identity (mount
  // points, unreadable folders), and what a run without removal found it did not reach.
  const QStringList& notShredded() const;
  // Chosen names of files that also have names outside the choice: never written.
  const QStringList& sharedFiles() const;
  // Files another program changed after the add, while the run had them or after its last
  // write (written to, cut, or cut and written again at the same size), and files whose
  // overwrite could not be read back: not deleted.
  const QStringList& changedFiles() const;
  // Files whose blocks were shared with other copies (reflinks): written, but the shared
  // blocks keep the previous data.
  const QStringList& sharedBlockFiles() const;
  // Added folders that are mount points: their files shredded, the folder kept.
  const QStringList& mountFolders() const;
  // Files and folders that kept their names.
  int64_t keptNames() const;
  // True when every listed file was overwritten in place, renamed and, when the
  // deletion ran, deleted to its end.
  bool everythingDone() const;
  // The end message of a run that did not do everything: what was not done and why.
  QString missedMessage() const;

  // Line yields and bar updates of the pass happen once this many ms have passed
  // since the last (0: after every line). Fixed yields around each file always run.
  YieldThrottle& lineYield() { return lineYield_; }
  // The deletion yields once this many ms have passed since the last.
  YieldThrottle& deleteYield() { return deleteYield_; }

  // Draws a random 101-character name; tests may replace it to force collisions.
  std::function<QString()> drawName;

 private:
  enum class FileResult { Done, Duplicate, Missed, Shared, Cancelled };
  struct Impl;
  FileResult overwriteFile(int64_t row, const ShredFile& f, fsops::SyncSet& sync);
  // A row whose file this pass wrote already under another row: its own name is renamed
  // too when it is another name of the file, else it follows the name the file was given.
  void duplicateRow(int64_t row, const ShredFile& f);
  void folderGroupStep(int64_t row);
  void noteMissed(int64_t row, const QString& path, const fsops::FileId& id);
  // How many distinct entries of the run's rows hold the file `id` now.
  int64_t chosenNames(const fsops::FileId& id);
  // Empties the open folder `fd` (at `path`) of what may go, depth first; with `remove`
  // false only names what was not shredded. False when the walk ended early.
  bool deleteTree(int fd, const QString& path, const fsops::TreeRoot& root, bool remove);
  // After a run without removal: names the files in the added folders it did not shred
  // and the files another program changed since.
  void findNotShredded();

  Runtime& rt_;
  ShredView& view_;
  YieldThrottle lineYield_{10};
  YieldThrottle deleteYield_{10};
  std::unique_ptr<Impl> d_;
};

// The default random name: 101 characters of 0-9, A-Z, a-z.
QString randomName();

}  // namespace zev
