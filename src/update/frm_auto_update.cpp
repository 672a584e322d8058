#include "update/frm_auto_update.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFont>
#include <QFontMetricsF>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScreen>
#include <QStringDecoder>
#include <QTextLayout>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

#include "controls/progress_bar.h"
#include "controls/twips.h"
#include "platform/native_path.h"
#include "platform/posix_io.h"
#include "platform/rt_error.h"
#include "platform/runtime.h"
#include "platform/stop_signals.h"
#include "update/update_signature.h"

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

// Raised when a complete download is not the vendor's program for this computer.
[[noreturn]] void unverified(const QString& why) {
  throw RuntimeError(
      err::TransferFailed, kSource,
      QStringLiteral("The update could not be verified: ") + why + QStringLiteral(" Nothing was installed."));
}

// The version reply without the blanks and line ends around it: a text saved with a
// final line end still names its version.
QString withoutBlanksAround(const QString& t) {
  auto blank = [](QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') ||
           c == QLatin1Char('\n');
  };
  qsizetype from = 0, to = t.size();
  while (from < to && blank(t[from])) ++from;
  while (to > from && blank(t[to - 1])) --to;
  return t.mid(from, to - from);
}

// A reply counts as the server's own text only when it came with a success status,
// declared as plain text (or not declared), and reads as plain text: UTF-8 without
// control characters other than tab and line breaks, not beginning with markup. A
// sign-in page, an error page or binary data is not such a text.
bool plainText(const HttpTransfer::TextReply& r) {
  if (!r.ok()) return false;
  const QByteArray type = r.contentType.split(';').first().trimmed().toLower();
  if (!type.isEmpty() && type != "text/plain") return false;
  for (char c : r.body) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t' && c != '\r' && c != '\n') || u == 0x7f) return false;
  }
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = utf8(r.body);
  if (utf8.hasError()) return false;
  return !text.trimmed().startsWith(QLatin1Char('<'));
}

// The first bytes of the open file `fd` (fewer when it is shorter), whatever its offset.
QByteArray headOf(int fd, int n) {
  QByteArray b(n, '\0');
  b.truncate(qsizetype(posix::readFull(fd, b.data(), size_t(n), 0)));
  return b;
}

// The first bytes of this program's own file (fewer when it is shorter; empty when it
// cannot be read).
QByteArray ownHead(int n) {
  const posix::Fd fd(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  return fd ? headOf(fd.get(), n) : QByteArray();
}

// Only this user may change it: owned by the user, no write bits for group or others.
bool onlyOurs(const struct stat& st) {
  return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The download's own folder in the program folder: this prefix and six letters or digits.
constexpr char kDownloadPrefix[] = ".zev-update-";
constexpr int kDownloadSuffix = 6;
const QString kNewFileName = QStringLiteral("ZEV ShredderNEW.exe");

bool isDownloadFolderName(const char* name) {
  const size_t prefix = sizeof kDownloadPrefix - 1;
  if (std::strncmp(name, kDownloadPrefix, prefix) != 0 || std::strlen(name) != prefix + kDownloadSuffix)
    return false;
  for (const char* c = name + prefix; *c; ++c)
    if (!std::isalnum(static_cast<unsigned char>(*c))) return false;
  return true;
}

// A folder on the way to the program that no other user can change: this user's or
// root's, and writable by nobody else unless sticky (then others cannot move what is ours).
bool safeAncestor(const struct stat& st) {
  return S_ISDIR(st.st_mode) && (st.st_uid == ::geteuid() || st.st_uid == 0) &&
         ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0);
}

// The ELF identity that decides whether a program runs here: class, byte order, version,
// an executable (or position-independent) type and the machine, as in this program's own file.
bool sameMachine(const QByteArray& own, const QByteArray& other) {
  if (own.size() < int(sizeof(Elf64_Ehdr)) || other.size() < int(sizeof(Elf64_Ehdr))) return false;
  if (std::memcmp(own.constData(), ELFMAG, SELFMAG) != 0 ||
      std::memcmp(other.constData(), ELFMAG, SELFMAG) != 0)
    return false;
  for (int i : {EI_CLASS, EI_DATA, EI_VERSION})
    if (own[i] != other[i]) return false;
  // e_type and e_machine are the first fields after e_ident in both classes, in the file's byte order.
  auto half = [](const QByteArray& h, int at) {
    const auto lo = uint16_t(uint8_t(h[at])), hi = uint16_t(uint8_t(h[at + 1]));
    return h[EI_DATA] == ELFDATA2MSB ? uint16_t(lo << 8 | hi) : uint16_t(hi << 8 | lo);
  };
  const uint16_t type = half(other, EI_NIDENT);
  return (type == ET_EXEC || type == ET_DYN) && half(own, EI_NIDENT + 2) == half(other, EI_NIDENT + 2);
}

// The offer shows at most this many lines of the description.
constexpr int kOfferLines = 40;

// The description as the offer shows it: whole lines while they fit, at most kOfferLines
// lines as the box wraps them, and never more than the screen holds beside the box's own
// lines and its buttons. A longer text is cut there, and the box says so.
QString offerDescription(const QString& text) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect avail = screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
  const QFont font = QApplication::font("QMessageBox");
  const double line = std::max(1.0, QFontMetricsF(font).lineSpacing());
  // The box wraps at no more than half the screen's width (at most 500 pixels) less its
  // margins; measured narrower, a text never takes fewer lines than the box shows.
  const double width = std::max(80.0, std::min(500.0, avail.width() / 2.0) - 140.0);
  // Beside the description: the box's five other lines, the note, title bar, margins and buttons.
  const int budget = std::clamp(int((avail.height() - 8 * line - 200) / line), 1, kOfferLines);

  static const QRegularExpression lineEnd(QStringLiteral("\r\n|\n|\r"));
  QTextOption wrap;
  wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  int used = 0;
  qsizetype from = 0;
  while (from <= text.size()) {
    const QRegularExpressionMatch end = lineEnd.match(text, from);
    const qsizetype to = end.hasMatch() ? end.capturedStart() : text.size();
    QTextLayout layout(text.mid(from, to - from), font);
    layout.setTextOption(wrap);
    layout.beginLayout();
    for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine()) {
      if (++used > budget) {
        layout.endLayout();
        QString shown = text.left(from + l.textStart());
        while (shown.endsWith(QLatin1Char('\n')) || shown.endsWith(QLatin1Char('\r'))) shown.chop(1);
        return shown + kCrLf + QStringLiteral("(The rest of the description is not shown.)");
      }
      l.setLineWidth(width);
    }
    layout.endLayout();
    if (!end.hasMatch()) break;
    from = end.capturedEnd();
    if (from == text.size()) break;
  }
  return text;
}

void writeAll(int fd, const QByteArray& data, const QString& source) {
  if (const int e = posix::writeAll(fd, data.constData(), size_t(data.size()))) raiseErrno(e, source);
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

QByteArray UpdateSettings::buildPublicKey() {
  return decodePublicKey(QByteArrayLiteral(ZEV_UPDATE_PUBLIC_KEY));
}

void removeUpdateLeftovers(const QString& folder, const QString& ownName) {
  const posix::Fd dir(::open(nativePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) {
    if (errno == ENOENT) return;
    raiseErrno(errno, kSource);
  }
  const QByteArray script = nativePath(kScriptName);
  struct stat st {};
  if (::fstatat(dir.get(), script.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode) &&
      ::unlinkat(dir.get(), script.constData(), 0) != 0)
    raiseErrno(errno, kSource);
  // A listing of its own: the descriptor stays where it is for the *at calls.
  posix::Fd listFd(::openat(dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* list = listFd ? ::fdopendir(listFd.get()) : nullptr;
  if (!list) return;
  listFd.release();  // the listing owns it now
  QList<QByteArray> names;
  while (const dirent* e = ::readdir(list))
    if (isDownloadFolderName(e->d_name)) names << QByteArray(e->d_name);
  ::closedir(list);
  const QByteArray own = nativePath(ownName);
  for (const QByteArray& name : names) {
    if (::fstatat(dir.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid())
      continue;
    const posix::Fd sub(
        ::openat(dir.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened {};
    if (!sub || ::fstat(sub.get(), &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)
      continue;
    // A swap that still runs (or a check still downloading) holds the folder's lock.
    if (::flock(sub.get(), LOCK_EX | LOCK_NB) != 0) continue;
    ::unlinkat(sub.get(), nativePath(kNewFileName).constData(), 0);
    // The backup is the only copy of the old program while nothing is at the program's path.
    if (!own.isEmpty() && ::fstatat(dir.get(), own.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode))
      ::unlinkat(sub.get(), nativePath(FrmAutoUpdate::backupName(ownName)).constData(), 0);
    ::unlinkat(dir.get(), name.constData(), AT_REMOVEDIR);  // only when empty
  }
}

bool startDetachedScript(const ScriptStart& script) {
  const QByteArray sh = "/bin/sh";
  const QByteArray name = nativePath(script.path.section(QLatin1Char('/'), -1));
  // The shell reads the script by its name in the folder it was started in.
  const QByteArray relative = "./" + name;
  char* argv[] = {const_cast<char*>("sh"), const_cast<char*>(relative.constData()), nullptr};
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addfchdir_np(&actions, script.folder);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (script.held >= 0) posix_spawn_file_actions_adddup2(&actions, script.held, 9);
  pid_t pid = 0;
  const int rc =
      script.folder < 0 ? EBADF : posix_spawn(&pid, sh.constData(), &actions, &attr, argv, environ);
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
  if (fd_) Inet1.Cancel();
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

// The disable notice: shown, and the program ends, only when both texts came as the
// server's own plain text; an error status, a page or a missing text means "not disabled".
bool FrmAutoUpdate::disabledNotice() {
  const HttpTransfer::TextReply notice = Inet1.fetchText(address(QStringLiteral("/ifDisabled.txt")));
  sDisabledText = plainText(notice) ? QString::fromUtf8(notice.body) : QString();
  if (!sDisabledText.contains(QLatin1String("disabled"))) return false;
  const HttpTransfer::TextReply reason = Inet1.fetchText(address(QStringLiteral("/reasonDisabled.txt")));
  if (!plainText(reason)) return false;
  sDisabledReason = QString::fromUtf8(reason.body);
  rt_.dialogs().msgBox(QStringLiteral("Quillmar, Inc. has disabled this program.") + kCrLf +
                       QStringLiteral("Reason being:") + kCrLf + kCrLf + sDisabledReason);
  return true;
}

UpdateOutcome FrmAutoUpdate::Form_Load() {
  running_ = true;
  try {
    sNewFile = kNewFileName;
    sOwnFile =
        settings_.executableName.isEmpty() ? QStringLiteral("ZEV Radazivi.exe") : settings_.executableName;
    sServerFolder = QStringLiteral("Radazivi");
    ProgressBar1->setValue(ProgressBar1->max());

    removeUpdateLeftovers(settings_.programFolder, sOwnFile);

    // Until the offer, the start waits for the server at most this long in all.
    Inet1.setDeadline(QDeadlineTimer(settings_.checkDeadlineMs));
    lblAction->setText(QStringLiteral("Authenticating, please wait..."));
    if (disabledNotice()) return unload(UpdateOutcome::Exit);

    sOwnVersion = QString::number(Runtime::versionMajor()) + QLatin1Char('.') +
                  QString::number(Runtime::versionMinor()) + QString::number(Runtime::versionRevision());
    sVersionReply = Inet1.OpenURL(address(QStringLiteral("/newVersion.txt")));
    // Only a version number is an offer: a page or data in its place is "no update".
    const QString offered = withoutBlanksAround(sVersionReply);
    if (isVersionNumber(offered)) sNewVersion = offered;
    // Binary text comparison, as the server's versions have always been compared.
    if (!(QString::compare(sNewVersion, sOwnVersion, Qt::CaseSensitive) > 0))
      return unload(UpdateOutcome::Continue);
    // An update this copy could not install is not offered: it would only be downloaded
    // and refused, at every start.
    if (!installable()) return unload(UpdateOutcome::Continue);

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

    const MsgResult answer = rt_.dialogs().msgBox(
        QStringLiteral("There is a new version available v ") + sNewVersion + kCrLf + kCrLf +
            QStringLiteral("This update - ") + offerDescription(sUpdateText) + kCrLf + kCrLf +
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
    // A trickle never holds the download open for ever: its size at the slowest rate taken.
    Inet1.setDeadline(QDeadlineTimer(settings_.downloadGraceMs +
                                     int64_t(lDownloadSize) * 1000 /
                                         std::max<int64_t>(1, settings_.downloadMinBytesPerSecond)));
    return download();
  } catch (const RuntimeError& e) {
    return failed(e.description());
  } catch (const std::exception& e) {
    // Nothing escapes the check: whatever went wrong, the program starts as usual.
    return failed(QStringLiteral("The update check failed: ") + QString::fromLocal8Bit(e.what()));
  }
}

UpdateOutcome FrmAutoUpdate::failed(const QString& description) {
  Inet1.Cancel();
  discardDownload();
  rt_.dialogs().msgBox(description);
  return unload(UpdateOutcome::Continue);
}

QString FrmAutoUpdate::downloadPath() const {
  return downloadFolder_.isEmpty() ? QString() : inFolder(downloadFolder_ + QLatin1Char('/') + sNewFile);
}

// The download goes into a folder made for it in the program folder as checked, so that
// the swap stays a rename on one file system, and that only this user can reach (0700):
// nothing another user plants or swaps there can become the download. The folder is
// locked while this check or its swap uses it. The file is new (never one found there).
void FrmAutoUpdate::makeDownloadFile() {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  QByteArray name;
  for (int attempt = 0;; ++attempt) {
    name = kDownloadPrefix;
    for (int i = 0; i < kDownloadSuffix; ++i)
      name += kLetters[QRandomGenerator::system()->bounded(int(sizeof kLetters - 1))];
    if (::mkdirat(programFd_.get(), name.constData(), 0700) == 0) break;
    if (errno != EEXIST || attempt == 100) raiseErrno(errno, kSource);
  }
  downloadFolder_ = pathText(name);
  folderFd_.reset(
      ::openat(programFd_.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  armDiscard();
  struct stat st {};
  if (!folderFd_ || ::fstat(folderFd_.get(), &st) != 0) raiseErrno(errno, kSource);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) raiseErrno(EPERM, kSource);
  if (::flock(folderFd_.get(), LOCK_EX | LOCK_NB) != 0) raiseErrno(errno, kSource);
  fd_.reset(::openat(folderFd_.get(), nativePath(sNewFile).constData(),
                     O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (!fd_ || ::fstat(fd_.get(), &st) != 0) raiseErrno(errno, kSource);
  if (!S_ISREG(st.st_mode)) raiseErrno(EISDIR, kSource);
  downloadId_ = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
}

UpdateOutcome FrmAutoUpdate::download() {
  makeDownloadFile();
  for (;;) {
    if (lBytesLeft == 0) {
      completeDownload();
      verifyDownload();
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
    writeAll(fd_.get(), bytChunk, kSource);
    // One yield per chunk keeps the window painted and the Cancel button working.
    rt_.doEvents();
  }
}

UpdateOutcome FrmAutoUpdate::cancelDownload() {
  Inet1.Cancel();
  fd_.reset();
  rt_.dialogs().msgBox(QStringLiteral("Update aborted"));
  discardDownload();
  return unload(UpdateOutcome::Continue);
}

// Checks the finished download holds exactly the announced bytes, on disk. The file stays
// open: it is verified through this descriptor.
void FrmAutoUpdate::completeDownload() {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0 || st.st_size != lDownloadSize)
    throw RuntimeError(err::TransferFailed, kSource, cutShort());
  if (::fsync(fd_.get()) != 0) raiseErrno(errno, kSource);
}

// Installs nothing that is not the vendor's program for this computer: an ELF executable
// of this machine with a valid detached signature ("ZEV ShredderNEW.exe.sig" beside it on
// the server) over this product, the version offered and the file, made with the key this
// program was built with. A file the vendor signed for another version or product fails.
// What is checked is the file this program wrote, read through the descriptor it holds;
// once it passes, it gets the installed program's permissions and is closed.
void FrmAutoUpdate::verifyDownload() {
  if (settings_.publicKey.size() != crypto_sign_PUBLICKEYBYTES)
    unverified(QStringLiteral("this copy of the program holds no key to check updates with."));
  const int head = int(sizeof(Elf64_Ehdr));
  if (!sameMachine(ownHead(head), headOf(fd_.get(), head)))
    unverified(QStringLiteral("it is not a program for this computer."));
  QByteArray signature;
  try {
    Inet1.setDeadline(QDeadlineTimer(settings_.checkDeadlineMs));
    const HttpTransfer::TextReply sig =
        Inet1.fetchText(address(QLatin1Char('/') + sNewFile.trimmed() + QStringLiteral(".sig")));
    if (sig.ok()) signature = sig.body;
  } catch (const RuntimeError&) {
  }
  if (!signatureMatches(fd_.get(), sNewVersion, signature, settings_.publicKey))
    unverified(QStringLiteral("its signature is missing or does not match."));
  // The new program gets the installed one's permissions.
  if (::fchmod(fd_.get(), installMode_ | S_IXUSR) != 0) raiseErrno(errno, kSource);
  if (const int e = fd_.close()) raiseErrno(e, kSource);
}

bool FrmAutoUpdate::installable() {
  if (settings_.publicKey.size() != crypto_sign_PUBLICKEYBYTES) return false;
  // The swap renames the new file over the program, in its folder. Where another user may
  // write to that folder (a shared or a sticky one too) or to the program, what they put
  // there could be what is installed or run: no update is offered there. From here on the
  // folder is the one opened now, never its path looked up again.
  programFd_.reset(::open(nativePath(settings_.programFolder).constData(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!programFd_ || ::fstat(programFd_.get(), &st) != 0 || !onlyOurs(st)) return false;
  if (::faccessat(programFd_.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) return false;
  // Nor where another user could move the folder aside and put one of theirs at its path:
  // every folder above it up to "/" is this user's or root's and writable by nobody else,
  // unless sticky.
  posix::Fd up(::openat(programFd_.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (struct stat below = st;;) {
    struct stat above {};
    if (!up || ::fstat(up.get(), &above) != 0 || !safeAncestor(above)) return false;
    if (above.st_dev == below.st_dev && above.st_ino == below.st_ino) break;  // "/"
    below = above;
    up.reset(::openat(up.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  const QByteArray own = nativePath(sOwnFile);
  if (::fstatat(programFd_.get(), own.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  installMode_ = st.st_mode & 0777;
  return S_ISREG(st.st_mode) && onlyOurs(st) &&
         ::faccessat(programFd_.get(), own.constData(), W_OK, AT_EACCESS) == 0;
}

void FrmAutoUpdate::armDiscard() {
  if (handedOver_ || downloadFolder_.isEmpty()) {
    StopSignals::instance().setDiscardOnStop(-1, {});
    return;
  }
  const QByteArray folder = nativePath(downloadFolder_);
  QList<QByteArray> names{folder + '/' + nativePath(sNewFile), folder + '/'};
  if (scriptMade_) names << nativePath(kScriptName);
  StopSignals::instance().setDiscardOnStop(programFd_.get(), names);
}

// Until the swap script has it, the download never stays behind, nor its folder, nor the
// script: a failed, cancelled, refused or stopped update leaves nothing.
void FrmAutoUpdate::discardDownload() {
  fd_.reset();
  if (handedOver_ || downloadFolder_.isEmpty()) return;
  StopSignals::instance().setDiscardOnStop(-1, {});
  if (folderFd_) ::unlinkat(folderFd_.get(), nativePath(sNewFile).constData(), 0);
  ::unlinkat(programFd_.get(), nativePath(downloadFolder_).constData(), AT_REMOVEDIR);  // only when empty
  if (scriptMade_) ::unlinkat(programFd_.get(), nativePath(kScriptName).constData(), 0);
  scriptMade_ = false;
  folderFd_.reset();
  downloadFolder_.clear();
}

QByteArray FrmAutoUpdate::swapScript(const QString& downloads, const QString& newFile, const QString& ownFile,
                                     int64_t pid, FileId folder, FileId verified) {
  auto idOf = [](FileId f) {
    return QByteArray::number(qulonglong(f.dev)) + ':' + QByteArray::number(qulonglong(f.ino));
  };
  const QByteArray dl = shQuote(nativePath(downloads));
  const QByteArray nf = shQuote(nativePath(downloads + QLatin1Char('/') + newFile));
  const QByteArray own = shQuote(nativePath(ownFile));
  const QByteArray backup = shQuote(nativePath(downloads + QLatin1Char('/') + backupName(ownFile)));
  const QByteArray self = shQuote(nativePath(kScriptName));
  // Started programs do not keep the download folder's lock (descriptor 9).
  const QByteArray run = shQuote("./" + nativePath(ownFile)) + " </dev/null >/dev/null 2>&1 9<&- &";
  QByteArray s;
  s += "#!/bin/sh\n";
  s += "# Installs a downloaded update once the program that fetched it has ended. It runs in\n";
  s += "# the program's folder as the program checked it, and nowhere else.\n";
  s += "[ \"$(stat -c %d:%i . 2>/dev/null)\" = " + idOf(folder) + " ] || exit 1\n";
  // A process that has ended (a zombie too) is not alive.
  s += "alive() {\n";
  s += "  kill -0 \"$1\" 2>/dev/null || return 1\n";
  s += "  case \"$(cat /proc/\"$1\"/stat 2>/dev/null)\" in *\") Z \"*) return 1 ;; esac\n";
  s += "}\n";
  s += "pause() { sleep 0.1 2>/dev/null || sleep 1; }\n";
  // Only the very file the program verified: the same device and inode.
  s += "verified() { [ \"$(stat -c %d:%i -- " + nf + " 2>/dev/null)\" = " + idOf(verified) + " ]; }\n";
  // Nothing is installed: the download and the script go, the program at its path,
  // untouched, starts as it is. The backup is only a second name of that program.
  s += "keep() {\n";
  s += "  verified && rm -f -- " + nf + "\n";
  s += "  rm -f -- " + backup + "\n";
  s += "  rmdir -- " + dl + " 2>/dev/null\n";
  s += "  rm -f -- " + self + "\n";
  s += "  " + run + "\n";
  s += "  exit 1\n";
  s += "}\n";
  // Waits for the old process to end; after 30 s the swap goes ahead anyway, since
  // replacing a running executable by rename is harmless here.
  s += "n=0\n";
  s += "while alive " + QByteArray::number(qlonglong(pid)) +
       " && [ \"$n\" -lt 300 ]; do n=$((n + 1)); pause; done\n";
  s += "verified || keep\n";
  // The old program gets a second name in the download's own folder, where nothing of the
  // user's can be, so that one stays at its path at every moment.
  s += "if [ -e " + own + " ]; then\n";
  s += "  ln -T -- " + own + " " + backup + " 2>/dev/null || cp -P -p -T -- " + own + " " + backup +
       " || keep\n";
  s += "fi\n";
  // One rename puts the new program in the old one's place.
  s += "n=0\n";
  s += "until mv -f -T -- " + nf + " " + own + "; do\n";
  s += "  n=$((n + 1))\n";
  s += "  [ \"$n\" -gt 10 ] && keep\n";
  s += "  sleep 0.5 2>/dev/null || sleep 1\n";
  s += "done\n";
  s += "rm -f -- " + self + "\n";
  s += run + "\n";
  // Started means: still running after 5 s, or ended without a failure.
  s += "new=$!\n";
  s += "n=0\n";
  s += "while alive \"$new\" && [ \"$n\" -lt 50 ]; do n=$((n + 1)); pause; done\n";
  s += "rc=0\n";
  s += "if ! alive \"$new\"; then wait \"$new\"; rc=$?; fi\n";
  s += "if [ \"$rc\" -ne 0 ] && [ -e " + backup + " ]; then\n";
  s += "  if mv -f -T -- " + backup + " " + own + "; then " + run + " fi\n";
  s += "else\n";
  s += "  rm -f -- " + backup + "\n";
  s += "fi\n";
  s += "rmdir -- " + dl + " 2>/dev/null\n";
  s += "exit 0\n";
  return s;
}

UpdateOutcome FrmAutoUpdate::InstallUpdate() {
  const QByteArray name = nativePath(kScriptName);
  struct stat st {};
  if (::fstat(programFd_.get(), &st) != 0) raiseErrno(errno, kSource);
  const FileId folder{uint64_t(st.st_dev), uint64_t(st.st_ino)};
  // A new file of our own (a leftover of that name went at the start), never through a link.
  posix::Fd fd(::openat(programFd_.get(), name.constData(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (!fd) raiseErrno(errno, kSource);
  scriptMade_ = true;
  armDiscard();
  writeAll(fd.get(), swapScript(downloadFolder_, sNewFile, sOwnFile, settings_.pid, folder, downloadId_),
           kSource);
  if (const int e = fd.close()) raiseErrno(e, kSource);
  if (!settings_.startScript({inFolder(kScriptName), programFd_.get(), folderFd_.get()}))
    throw RuntimeError(err::TransferFailed, kSource, QStringLiteral("The update could not be started."));
  handedOver_ = true;
  armDiscard();
  return unload(UpdateOutcome::Exit);
}

UpdateOutcome runUpdateCheck(Runtime& rt, const UpdateSettings& settings) {
  // What an earlier update left goes on every start, also when the check is switched off.
  if (settings.server.isEmpty()) {
    try {
      removeUpdateLeftovers(settings.programFolder, settings.executableName);
    } catch (const RuntimeError&) {
    }
    return UpdateOutcome::Continue;
  }
  FrmAutoUpdate frmAutoUpdate(rt, settings);
  return frmAutoUpdate.Form_Load();
}

UpdateOutcome runUpdateCheck(Runtime& rt) {
  return runUpdateCheck(rt, UpdateSettings::fromApplication());
}

}  // namespace zev
