#pragma once
// The update window: the first window of every run. It removes a swap script left by
// an earlier update, asks the vendor's server for a disable notice and for the version
// it offers, and on the user's Yes downloads the new executable, checks that it is a
// program for this computer signed with the vendor's key for that version, and hands over
// to the swap script. An update this copy could not install (no key, a program file or
// folder the user may not replace) or could not install safely (a program file or folder
// another user may write to or move aside) is not offered. Whatever fails, a box says why,
// nothing is installed or left behind, and the program starts as usual.
#include <sys/types.h>

#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>

#include "platform/http_transfer.h"
#include "platform/posix_io.h"

class QLabel;
class QPushButton;

namespace zev {

class ProgressBar;
class Runtime;

enum class UpdateOutcome { Continue, Exit };

// A file's identity: its device and inode.
struct FileId {
  uint64_t dev = 0, ino = 0;
};

// The swap script as it is handed over: it runs in the program folder the check looked
// at (a descriptor, never its path looked up again).
struct ScriptStart {
  QString path;     // the script's path, as text
  int folder = -1;  // the program folder, as checked
  // Kept open by the script (as descriptor 9) while it runs: the download's folder, whose
  // lock tells a later start that the folder is still in use.
  int held = -1;
};

struct UpdateSettings {
  QString server;          // scheme and host, e.g. "http://www.quillmar.example"
  QString programFolder;   // where the program's executable lives (native path text)
  QString executableName;  // the running executable's file name: the installed name
  int64_t pid = 0;         // the running process, which the swap script waits for
  int timeoutMs = 5000;    // silence from the server after which a request is given up
  // Everything before the offer (disable notice, version, description, the download's
  // head) ends within this, so a start never waits longer for the server.
  int checkDeadlineMs = 10000;
  // The download ends within this grace plus its size at the slowest rate taken.
  int downloadGraceMs = 30000;
  int64_t downloadMinBytesPerSecond = 64 * 1024;
  // The vendor's Ed25519 public key (32 bytes) that downloads must be signed with; empty:
  // no download can be verified, so none is offered.
  QByteArray publicKey = buildPublicKey();
  // Starts the swap script detached; false when it could not be started.
  std::function<bool(const ScriptStart& script)> startScript;

  // The running program: the build's server (or ZEV_UPDATE_SERVER when set), its own
  // folder, file name and process id, and the script run by /bin/sh.
  static UpdateSettings fromApplication();
  // The key compiled in (build setting ZEV_UPDATE_PUBLIC_KEY, hex or base64); empty when none.
  static QByteArray buildPublicKey();
};

// Deletes what an earlier update left in `folder`: its swap script (never a folder of that
// name) and this user's download folders (".zev-update-" and six letters or digits) that no
// swap still uses, with the download and, while a program is at `ownName`, the backup in
// them. Never follows a link; anything else in such a folder stays, and the folder with it.
void removeUpdateLeftovers(const QString& folder, const QString& ownName);

// Starts the script with /bin/sh in its own session, in its folder, without waiting for it.
bool startDetachedScript(const ScriptStart& script);

class FrmAutoUpdate : public QWidget {
 public:
  FrmAutoUpdate(Runtime& rt, UpdateSettings settings);
  ~FrmAutoUpdate() override;

  // The whole check. Exit: the program ends now (disable notice, update installed).
  UpdateOutcome Form_Load();
  void cmdCancel_Click();

  QString Caption() const { return windowTitle(); }
  const QString& Tag() const { return Tag_; }
  // The download file's path: in a folder made for it in the program folder, which only
  // this user can reach; empty before the download starts and once it is discarded.
  QString downloadPath() const;

  // The swap script's text, run in the program folder (identity `folder`, else it does
  // nothing): waits (bounded) for process `pid` to end; installs `downloads`/`newFile` only
  // while it is still the file the program verified (`verified`), else starts `ownFile` as
  // it is; keeps `ownFile` by a second name in `downloads` (a hard link, or a copy), so that
  // a program stays at its path at every moment, renames the new file over `ownFile` in one
  // step, removes itself and starts the new program. When that does not start (it ends with
  // a failure within a few seconds, or cannot be run) the backup is put back and started;
  // otherwise it is deleted. When the swap cannot go on, the old program is started and the
  // download goes. `downloads` goes at the end (when empty).
  static QByteArray swapScript(const QString& downloads, const QString& newFile, const QString& ownFile,
                               int64_t pid, FileId folder, FileId verified);
  // The backup's name in the download's folder.
  static QString backupName(const QString& ownFile) { return ownFile + QStringLiteral(".backup"); }

  QLabel* lblAction;
  QLabel* Label2;
  QLabel* lblFileName;
  QLabel* Label1;
  QLabel* lblSize;
  ProgressBar* ProgressBar1;
  QPushButton* cmdCancel;
  HttpTransfer Inet1;

  // Fields of the check.
  int32_t lDownloadSize = 0;
  int32_t lBytesLeft = 0;
  int32_t lBytesDone = 0;
  int16_t iPercent = 0;
  QString sNewFile;
  QString sOwnFile;
  QString sServerFolder;
  QString sUpdateText;
  QString sDisabledText;
  QString sDisabledReason;
  QString sNewVersion;
  QString sOwnVersion;
  QString sVersionReply;

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  QString address(const QString& ownPart) const;
  QString inFolder(const QString& name) const;
  bool disabledNotice();
  UpdateOutcome download();
  void makeDownloadFile();
  void completeDownload();
  void verifyDownload();
  // A key to verify the update with, and a program file and folder the user may replace
  // and no other user may replace or write to; opens the folder as checked (programFd_).
  bool installable();
  // What a stop signal removes: the download, its folder and the script, until handed over.
  void armDiscard();
  UpdateOutcome cancelDownload();
  UpdateOutcome InstallUpdate();
  void discardDownload();
  UpdateOutcome unload(UpdateOutcome o);
  // The failure of the check: its description, then the program starts as usual.
  UpdateOutcome failed(const QString& description);

  Runtime& rt_;
  UpdateSettings settings_;
  QString Tag_;
  QString downloadFolder_;     // the download's own folder: its name in the program folder
  posix::Fd programFd_;        // the program folder, as checked
  posix::Fd folderFd_;         // the download's folder, locked while this or the swap uses it
  posix::Fd fd_;               // the download file, from its creation until it is verified
  FileId downloadId_;          // the download file's identity
  mode_t installMode_ = 0700;  // the installed program's permissions, which the new one gets
  bool scriptMade_ = false;    // the swap script was written
  bool handedOver_ = false;    // the swap script runs: what it needs is its own
  bool running_ = false;
};

// Runs the update check as the first window of the run.
UpdateOutcome runUpdateCheck(Runtime& rt, const UpdateSettings& settings);
UpdateOutcome runUpdateCheck(Runtime& rt);

}  // namespace zev
