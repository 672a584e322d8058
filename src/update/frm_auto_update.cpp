#include "update/frm_auto_update.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <cerrno>
#include <climits>
#include <cmath>

#include "platform/native_path.h"
#include "platform/posix_io.h"
#include "platform/progress_bar.h"
#include "platform/rt_error.h"
#include "platform/runtime.h"
#include "platform/twips.h"

extern char** environ;

namespace zev {

namespace {

const QString kSource = QStringLiteral("frmAutoUpdate");
const QString kScriptName = QStringLiteral("DeleteOLD.bat");
const QString kCrLf = QStringLiteral("\r\n");

// Bytes single-quoted for /bin/sh: every byte stands for itself.
QByteArray shQuote(const QByteArray& s) {
  QByteArray q = s;
  q.replace('\'', "'\\''");
  return '\'' + q + '\'';
}

// The "Content-Length" header as the size of the download: a positive 32-bit whole number.
int32_t downloadSize(const QString& header) {
  const QString t = header.trimmed();
  bool digits = !t.isEmpty();
  for (QChar c : t) digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
  if (!digits) throw RuntimeError(err::TypeMismatch, kSource);
  bool ok = false;
  const qulonglong n = t.toULongLong(&ok);
  if (!ok || n > qulonglong(INT32_MAX)) throw RuntimeError(err::Overflow, kSource);
  if (n == 0)
    throw RuntimeError(err::TransferFailed, kSource, QStringLiteral("The update on the server is empty."));
  return int32_t(n);
}

QString cutShort() {
  return QStringLiteral("The update was not downloaded completely.");
}

void writeAll(int fd, const QByteArray& data, const QString& source) {
  if (const int e = posix::writeAll(fd, data.constData(), size_t(data.size()))) raiseErrno(e, source);
}

// Creates or truncates a regular file of our own in the program folder; never follows a link.
int openForWrite(const QString& path, mode_t mode) {
  const int fd =
      ::open(nativePath(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) raiseErrno(errno, kSource);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int e = errno ? errno : EISDIR;
    ::close(fd);
    raiseErrno(e, kSource);
  }
  return fd;
}

QFont trebuchet() {
  QFont f(QStringLiteral("Trebuchet MS"));
  f.setPointSizeF(9);
  return f;
}

}  // namespace

UpdateSettings UpdateSettings::fromApplication() {
  UpdateSettings s;
  // The environment may name another server, or none (set and empty): no check then.
  s.server = qEnvironmentVariableIsSet("ZEV_UPDATE_SERVER") ? qEnvironmentVariable("ZEV_UPDATE_SERVER")
                                                             : QStringLiteral(ZEV_WEB_SERVER);
  // The executable's own path as bytes, so an odd folder name survives.
  QByteArray exe(PATH_MAX, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", exe.data(), size_t(exe.size()));
  if (n > 0 && n < exe.size()) {
    exe.truncate(n);
    const int slash = exe.lastIndexOf('/');
    s.programFolder = pathText(slash > 0 ? exe.left(slash) : QByteArray("/"));
    s.executableName = pathText(exe.mid(slash + 1));
  } else {
    s.programFolder = QCoreApplication::applicationDirPath();
    s.executableName = QCoreApplication::applicationFilePath().section(QLatin1Char('/'), -1);
  }
  s.pid = ::getpid();
  s.startScript = startDetachedScript;
  return s;
}

bool startDetachedScript(const QString& script, const QString& folder) {
  const QByteArray sh = "/bin/sh";
  const QByteArray path = nativePath(script);
  const QByteArray cwd = nativePath(folder);
  // A helper shell changes to the folder and becomes the script, in a session of its own.
  const QByteArray cmd = "cd " + shQuote(cwd) + " && exec /bin/sh " + shQuote(path);
  char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(cmd.constData()),
                  nullptr};
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, sh.constData(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc == 0;
}

FrmAutoUpdate::FrmAutoUpdate(Runtime& rt, UpdateSettings settings)
    : QWidget(nullptr), rt_(rt), settings_(std::move(settings)) {
  setWindowTitle(QStringLiteral("Checking For Updates"));
  twips::setGeometry(this, 0, 0, 5295, 2400);
  auto label = [this](const char* text, double left, double top, double width) {
    auto* l = new QLabel(QString::fromLatin1(text), this);
    l->setFont(trebuchet());
    twips::setGeometry(l, left, top, width, 255);
    return l;
  };
  lblAction = label("Authenticating, please wait...", 120, 120, 5055);
  Label2 = label("File Name:", 120, 480, 975);
  lblFileName = label("ZEV Shred", 1140, 480, 4035);
  Label1 = label("File Size:", 120, 780, 975);
  lblSize = label("3141592654", 1140, 780, 4035);
  ProgressBar1 = new ProgressBar(this);
  ProgressBar1->setMin(0);
  ProgressBar1->setMax(100);
  twips::setGeometry(ProgressBar1, 120, 1140, 5055, 255);
  cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
  twips::setGeometry(cmdCancel, 3960, 1560, 1215, 375);
  QObject::connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
  Inet1.setTimeout(settings_.timeoutMs);
  if (!settings_.startScript) settings_.startScript = startDetachedScript;
}

FrmAutoUpdate::~FrmAutoUpdate() {
  discardDownload();
}

QString FrmAutoUpdate::address(const QString& ownPart) const {
  QString server = settings_.server;
  while (server.endsWith(QLatin1Char('/'))) server.chop(1);
  return server + QStringLiteral("/download/") + sServerFolder + ownPart;
}

QString FrmAutoUpdate::inFolder(const QString& name) const {
  const QString& f = settings_.programFolder;
  return f.endsWith(QLatin1Char('/')) ? f + name : f + QLatin1Char('/') + name;
}

void FrmAutoUpdate::cmdCancel_Click() {
  Tag_ = QStringLiteral("Cancel");
  // A chunk that is being waited for ends at once instead of at the time-out.
  if (fd_ >= 0) Inet1.Cancel();
}

void FrmAutoUpdate::closeEvent(QCloseEvent* e) {
  // Closing the window while the check runs asks for cancellation, as the button does.
  if (running_) {
    cmdCancel_Click();
    e->ignore();
    return;
  }
  QWidget::closeEvent(e);
}

UpdateOutcome FrmAutoUpdate::unload(UpdateOutcome o) {
  running_ = false;
  hide();
  return o;
}

UpdateOutcome FrmAutoUpdate::Form_Load() {
  running_ = true;
  try {
    sNewFile = QStringLiteral("ZEV ShredderNEW.exe");
    sOwnFile =
        settings_.executableName.isEmpty() ? QStringLiteral("ZEV Radazivi.exe") : settings_.executableName;
    sServerFolder = QStringLiteral("Radazivi");
    ProgressBar1->setValue(ProgressBar1->max());

    // A swap script left by an earlier update.
    const QByteArray leftover = nativePath(inFolder(kScriptName));
    struct stat st {};
    if (::lstat(leftover.constData(), &st) == 0 && !S_ISDIR(st.st_mode) &&
        ::unlink(leftover.constData()) != 0)
      raiseErrno(errno, kSource);

    lblAction->setText(QStringLiteral("Authenticating, please wait..."));
    sDisabledText = Inet1.OpenURL(address(QStringLiteral("/ifDisabled.txt")));
    if (sDisabledText.contains(QLatin1String("disabled"))) {
      sDisabledReason = Inet1.OpenURL(address(QStringLiteral("/reasonDisabled.txt")));
      rt_.dialogs().msgBox(QStringLiteral("Quillmar, Inc. has disabled this program.") + kCrLf +
                           QStringLiteral("Reason being:") + kCrLf + kCrLf + sDisabledReason);
      return unload(UpdateOutcome::Exit);
    }

    sOwnVersion = QString::number(Runtime::versionMajor()) + QLatin1Char('.') +
                  QString::number(Runtime::versionMinor()) + QString::number(Runtime::versionRevision());
    sVersionReply = Inet1.OpenURL(address(QStringLiteral("/newVersion.txt")));
    if (!sVersionReply.isEmpty()) sNewVersion = sVersionReply;
    // Binary text comparison, as the server's versions have always been compared.
    if (!(QString::compare(sNewVersion, sOwnVersion, Qt::CaseSensitive) > 0))
      return unload(UpdateOutcome::Continue);

    show();
    sUpdateText = Inet1.OpenURL(address(QStringLiteral("/updateText.txt")));
    Inet1.Execute(address(QLatin1Char('/') + sNewFile.trimmed()), QStringLiteral("GET"));
    while (Inet1.StillExecuting()) {
      rt_.doEvents();
      Inet1.waitForResponse(10);
    }
    ProgressBar1->setMax(100);
    lDownloadSize = downloadSize(Inet1.GetHeader(QStringLiteral("Content-Length")));
    lblFileName->setText(sNewFile);
    lblSize->setText(QString::number(lDownloadSize) + QStringLiteral(" bytes"));
    lBytesLeft = lDownloadSize;
    lBytesDone = 0;
    lblAction->setText(QStringLiteral("Download update?"));

    const MsgResult answer =
        rt_.dialogs().msgBox(QStringLiteral("There is a new version available v ") + sNewVersion + kCrLf +
                                 kCrLf + QStringLiteral("This update - ") + sUpdateText + kCrLf + kCrLf +
                                 QStringLiteral("Would you like to download the new version?"),
                             MsgButtons::YesNo, MsgIcon::None, QStringLiteral("Update available"));
    if (answer != MsgResult::Yes) {
      rt_.dialogs().msgBox(
          QStringLiteral(
              "You choose not to update this time, you will be asked again next time you open this program."),
          MsgButtons::OK, MsgIcon::Information, QStringLiteral("Update Pending"));
      Inet1.Cancel();
      return unload(UpdateOutcome::Continue);
    }

    lblAction->setText(QStringLiteral("Downloading update, please wait..."));
    return download();
  } catch (const RuntimeError& e) {
    Inet1.Cancel();
    discardDownload();
    rt_.dialogs().msgBox(e.description());
    return unload(UpdateOutcome::Continue);
  }
}

UpdateOutcome FrmAutoUpdate::download() {
  fd_ = openForWrite(inFolder(sNewFile), 0755);
  partial_ = true;
  for (;;) {
    if (lBytesLeft == 0) {
      closeDownload();
      rt_.dialogs().msgBox(QStringLiteral("The update is complete. Press ok to open the new version."),
                           MsgButtons::OK, MsgIcon::Information, QStringLiteral("Update Complete"));
      return InstallUpdate();
    }
    if (Tag_ == QLatin1String("Cancel")) return cancelDownload();

    const int32_t ask = lBytesLeft > 1024 ? 1024 : lBytesLeft;
    QByteArray bytChunk;
    try {
      bytChunk = Inet1.GetChunk(ask);
    } catch (const RuntimeError&) {
      if (Tag_ == QLatin1String("Cancel")) return cancelDownload();
      throw;
    }
    // Every chunk must hold what was asked for: a cut transfer never becomes the program.
    if (bytChunk.size() != ask) throw RuntimeError(err::TransferFailed, kSource, cutShort());
    lBytesLeft -= ask;
    lBytesDone = lDownloadSize - lBytesLeft;
    iPercent = int16_t(std::nearbyint((100.0 / double(lDownloadSize)) * double(lBytesDone)));
    ProgressBar1->setValue(iPercent);
    setWindowTitle(QString::number(iPercent) + QStringLiteral("%") + QStringLiteral(" - Downloaded"));
    writeAll(fd_, bytChunk, kSource);
    // One yield per chunk keeps the window painted and the Cancel button working.
    rt_.doEvents();
  }
}

UpdateOutcome FrmAutoUpdate::cancelDownload() {
  Inet1.Cancel();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  rt_.dialogs().msgBox(QStringLiteral("Update aborted"));
  discardDownload();
  return unload(UpdateOutcome::Continue);
}

// Closes the finished download and checks it holds exactly the announced bytes, on disk.
void FrmAutoUpdate::closeDownload() {
  struct stat st {};
  const bool sized = ::fstat(fd_, &st) == 0 && st.st_size == lDownloadSize;
  const bool synced = ::fsync(fd_) == 0;
  const int e = errno;
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  if (!sized) throw RuntimeError(err::TransferFailed, kSource, cutShort());
  if (!synced || !closed) raiseErrno(synced ? errno : e, kSource);
  partial_ = false;
}

// An incomplete download never stays behind.
void FrmAutoUpdate::discardDownload() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (partial_) ::unlink(nativePath(inFolder(sNewFile)).constData());
  partial_ = false;
}

QByteArray FrmAutoUpdate::swapScript(const QString& folder, const QString& newFile, const QString& ownFile,
                                     int64_t pid) {
  const QByteArray dir = shQuote(nativePath(folder));
  const QByteArray nf = shQuote(nativePath(newFile));
  const QByteArray own = shQuote(nativePath(ownFile));
  const QByteArray self = shQuote(nativePath(kScriptName));
  const QByteArray run = shQuote("./" + nativePath(ownFile));
  QByteArray s;
  s += "#!/bin/sh\n";
  s += "# Installs a downloaded update once the program that fetched it has ended.\n";
  s += "cd " + dir + " || exit 1\n";
  // Waits for the old process to end (a zombie has ended too); after 30 s the swap goes
  // ahead anyway, since replacing a running executable by rename is harmless here.
  s += "old=" + QByteArray::number(qlonglong(pid)) + "\n";
  s += "alive() {\n";
  s += "  kill -0 \"$old\" 2>/dev/null || return 1\n";
  s += "  case \"$(cat /proc/\"$old\"/stat 2>/dev/null)\" in *\") Z \"*) return 1 ;; esac\n";
  s += "}\n";
  s += "n=0\n";
  s += "while alive && [ \"$n\" -lt 300 ]; do\n";
  s += "  n=$((n + 1))\n";
  s += "  sleep 0.1 2>/dev/null || sleep 1\n";
  s += "done\n";
  s += "n=0\n";
  s += "until mv -f -- " + nf + " " + own + "; do\n";
  s += "  n=$((n + 1))\n";
  s += "  if [ \"$n\" -gt 10 ]; then break; fi\n";
  s += "  sleep 0.5 2>/dev/null || sleep 1\n";
  s += "done\n";
  s += "chmod +x -- " + own + "\n";
  s += "rm -f -- " + self + "\n";
  s += run + " </dev/null >/dev/null 2>&1 &\n";
  return s;
}

UpdateOutcome FrmAutoUpdate::InstallUpdate() {
  const QString script = inFolder(kScriptName);
  const int fd = openForWrite(script, 0700);
  try {
    writeAll(fd, swapScript(settings_.programFolder, sNewFile, sOwnFile, settings_.pid), kSource);
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::close(fd) != 0) raiseErrno(errno, kSource);
  if (!settings_.startScript(script, settings_.programFolder))
    throw RuntimeError(err::TransferFailed, kSource, QStringLiteral("The update could not be started."));
  return unload(UpdateOutcome::Exit);
}

UpdateOutcome runUpdateCheck(Runtime& rt, const UpdateSettings& settings) {
  if (settings.server.isEmpty()) return UpdateOutcome::Continue;
  FrmAutoUpdate frmAutoUpdate(rt, settings);
  return frmAutoUpdate.Form_Load();
}

UpdateOutcome runUpdateCheck(Runtime& rt) {
  return runUpdateCheck(rt, UpdateSettings::fromApplication());
}

}  // namespace zev
