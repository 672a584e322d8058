#pragma once
// The update window: the first window of every run. It removes a swap script left by
// an earlier update, asks the vendor's server for a disable notice and for the version
// it offers, and on the user's Yes downloads the new executable, checks that it is a
// program for this computer signed with the vendor's key for that version, and hands over
// to the swap script. An update this copy could not install (no key, a program file or
// folder the user may not replace) or could not install safely (a program file or folder
// another user may write to) is not offered. Whatever fails, nothing is installed
// and the program starts as usual.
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
  // Starts the swap script detached in `folder`; false when it could not be started.
  std::function<bool(const QString& script, const QString& folder)> startScript;

  // The running program: the build's server (or ZEV_UPDATE_SERVER when set), its own
  // folder, file name and process id, and the script run by /bin/sh.
  static UpdateSettings fromApplication();
  // The key compiled in (build setting ZEV_UPDATE_PUBLIC_KEY, hex or base64); empty when none.
  static QByteArray buildPublicKey();
};

// Deletes a swap script left by an earlier update in `folder` (never a folder of that name).
void removeLeftoverScript(const QString& folder);

// Starts `script` with /bin/sh in its own session, in `folder`, without waiting for it.
bool startDetachedScript(const QString& script, const QString& folder);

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
  // this user can reach; empty before the download starts.
  QString downloadPath() const;

  // The swap script's text: waits (bounded) for process `pid` to end; installs `newFile`
  // (a path under `folder`) only while it is still the file the program verified (device
  // `dev`, inode `ino`), else starts `ownFile` as it is; keeps `ownFile` as `ownFile`.backup
  // by a second name (a hard link, or a copy), so that a program stays at its path at every
  // moment, renames `newFile` over `ownFile` in one step, removes `newFile`'s folder (when
  // empty) and itself, and starts the new program. When that does not start (it ends with a
  // failure within a few seconds, or cannot be run) the backup is put back and started;
  // otherwise it is deleted. When the rename fails, the old program is started.
  static QByteArray swapScript(const QString& folder, const QString& newFile, const QString& ownFile,
                               int64_t pid, uint64_t dev, uint64_t ino);
  // The backup's name beside the installed program.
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
  // and no other user may write to.
  bool installable() const;
  void setPartial(bool partial);
  UpdateOutcome cancelDownload();
  UpdateOutcome InstallUpdate();
  void discardDownload();
  UpdateOutcome unload(UpdateOutcome o);
  // The failure of the check: its description, then the program starts as usual.
  UpdateOutcome failed(const QString& description);

  Runtime& rt_;
  UpdateSettings settings_;
  QString Tag_;
  QString downloadFolder_;                      // the download's own folder: its name in the program folder
  posix::Fd folderFd_;                          // that folder
  posix::Fd fd_;                                // the download file, from its creation until it is verified
  uint64_t downloadDev_ = 0, downloadIno_ = 0;  // the download file's identity
  bool partial_ = false;                        // the download file is not yet complete and verified
  bool running_ = false;
};

// Runs the update check as the first window of the run.
UpdateOutcome runUpdateCheck(Runtime& rt, const UpdateSettings& settings);
UpdateOutcome runUpdateCheck(Runtime& rt);

}  // namespace zev
