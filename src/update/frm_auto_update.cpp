#include "update/frm_auto_update.h"

#include <elf.h>
#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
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
#include <QRegularExpression>
#include <QScreen>
#include <QStringDecoder>
#include <QTextLayout>
#include <algorithm>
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

// The name of the download's own folder in the program folder, as mkdtemp(3) completes it.
constexpr char kDownloadFolder[] = ".zev-update-XXXXXX";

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

// Creates or truncates a regular file of our own in the program folder; never follows a link.
posix::Fd openForWrite(const QString& path, mode_t mode) {
  posix::Fd fd(
      ::open(nativePath(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) raiseErrno(errno, kSource);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) raiseErrno(errno ? errno : EISDIR, kSource);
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

QByteArray UpdateSettings::buildPublicKey() {
  return decodePublicKey(QByteArrayLiteral(ZEV_UPDATE_PUBLIC_KEY));
}

void removeLeftoverScript(const QString& folder) {
  const QString path =
      folder.endsWith(QLatin1Char('/')) ? folder + kScriptName : folder + QLatin1Char('/') + kScriptName;
  const QByteArray leftover = nativePath(path);
  struct stat st {};
  if (::lstat(leftover.constData(), &st) == 0 && !S_ISDIR(st.st_mode) && ::unlink(leftover.constData()) != 0)
    raiseErrno(errno, kSource);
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
    sNewFile = QStringLiteral("ZEV ShredderNEW.exe");
    sOwnFile =
        settings_.executableName.isEmpty() ? QStringLiteral("ZEV Radazivi.exe") : settings_.executableName;
    sServerFolder = QStringLiteral("Radazivi");
    ProgressBar1->setValue(ProgressBar1->max());

    removeLeftoverScript(settings_.programFolder);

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

// The download goes into a folder made for it beside the program, so that the swap stays a
// rename on one file system, and that only this user can reach (0700): nothing another user
// plants or swaps there can become the download. The file is new (never one found there).
void FrmAutoUpdate::makeDownloadFile() {
  QByteArray folder = nativePath(inFolder(QString::fromLatin1(kDownloadFolder)));
  if (!::mkdtemp(folder.data())) raiseErrno(errno, kSource);
  downloadFolder_ = pathText(folder.mid(folder.lastIndexOf('/') + 1));
  setPartial(true);
  folderFd_.reset(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!folderFd_ || ::fstat(folderFd_.get(), &st) != 0) raiseErrno(errno, kSource);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) raiseErrno(EPERM, kSource);
  fd_.reset(::openat(folderFd_.get(), nativePath(sNewFile).constData(),
                     O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (!fd_ || ::fstat(fd_.get(), &st) != 0) raiseErrno(errno, kSource);
  if (!S_ISREG(st.st_mode)) raiseErrno(EISDIR, kSource);
  downloadDev_ = uint64_t(st.st_dev);
  downloadIno_ = uint64_t(st.st_ino);
}

UpdateOutcome FrmAutoUpdate::download() {
  makeDownloadFile();
  for (;;) {
    if (lBytesLeft == 0) {
      completeDownload();
      verifyDownload();
      setPartial(false);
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
// once it passes, the file is made executable and closed.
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
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0 || ::fchmod(fd_.get(), (st.st_mode & 07777) | S_IXUSR) != 0)
    raiseErrno(errno, kSource);
  if (const int e = fd_.close()) raiseErrno(e, kSource);
}

bool FrmAutoUpdate::installable() const {
  if (settings_.publicKey.size() != crypto_sign_PUBLICKEYBYTES) return false;
  // The swap renames the new file over the program, in its folder. Where another user may
  // write to that folder (a shared or a sticky one too) or to the program, what they put
  // there could be what is installed or run: no update is offered there.
  const QByteArray folder = nativePath(settings_.programFolder);
  struct stat st {};
  if (::lstat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || !onlyOurs(st)) return false;
  if (::faccessat(AT_FDCWD, folder.constData(), W_OK | X_OK, AT_EACCESS) != 0) return false;
  const QByteArray own = nativePath(inFolder(sOwnFile));
  if (::lstat(own.constData(), &st) != 0) return errno == ENOENT;
  return S_ISREG(st.st_mode) && onlyOurs(st) && ::faccessat(AT_FDCWD, own.constData(), W_OK, AT_EACCESS) == 0;
}

void FrmAutoUpdate::setPartial(bool partial) {
  partial_ = partial;
  // Ended by a stop signal during start-up, the process removes the unfinished file and
  // its folder first.
  if (partial)
    StopSignals::instance().setDiscardOnStop(nativePath(downloadPath()),
                                             nativePath(inFolder(downloadFolder_)));
  else
    StopSignals::instance().setDiscardOnStop({});
}

// An incomplete or unverified download never stays behind, nor the folder made for it.
void FrmAutoUpdate::discardDownload() {
  fd_.reset();
  if (!partial_) return;
  if (folderFd_) ::unlinkat(folderFd_.get(), nativePath(sNewFile).constData(), 0);
  ::rmdir(nativePath(inFolder(downloadFolder_)).constData());  // only when empty
  folderFd_.reset();
  setPartial(false);
}

QByteArray FrmAutoUpdate::swapScript(const QString& folder, const QString& newFile, const QString& ownFile,
                                     int64_t pid, uint64_t dev, uint64_t ino) {
  const QByteArray dir = shQuote(nativePath(folder));
  const QByteArray newPath = nativePath(newFile);
  const QByteArray nf = shQuote(newPath);
  const int slash = newPath.lastIndexOf('/');
  const QByteArray newFolder = slash > 0 ? shQuote(newPath.left(slash)) : QByteArray();
  const QByteArray own = shQuote(nativePath(ownFile));
  const QByteArray backup = shQuote(nativePath(backupName(ownFile)));
  const QByteArray self = shQuote(nativePath(kScriptName));
  const QByteArray run = shQuote("./" + nativePath(ownFile));
  const QByteArray id = QByteArray::number(qulonglong(dev)) + ':' + QByteArray::number(qulonglong(ino));
  QByteArray s;
  s += "#!/bin/sh\n";
  s += "# Installs a downloaded update once the program that fetched it has ended.\n";
  s += "cd " + dir + " || exit 1\n";
  // A process that has ended (a zombie too) is not alive.
  s += "alive() {\n";
  s += "  kill -0 \"$1\" 2>/dev/null || return 1\n";
  s += "  case \"$(cat /proc/\"$1\"/stat 2>/dev/null)\" in *\") Z \"*) return 1 ;; esac\n";
  s += "}\n";
  s += "pause() { sleep 0.1 2>/dev/null || sleep 1; }\n";
  // Nothing is installed: the program at its path, untouched, starts as it is.
  s += "keep() {\n";
  s += "  rm -f -- " + self + "\n";
  s += "  " + run + " </dev/null >/dev/null 2>&1 &\n";
  s += "  exit 1\n";
  s += "}\n";
  // Waits for the old process to end; after 30 s the swap goes ahead anyway, since
  // replacing a running executable by rename is harmless here.
  s += "n=0\n";
  s += "while alive " + QByteArray::number(qlonglong(pid)) +
       " && [ \"$n\" -lt 300 ]; do n=$((n + 1)); pause; done\n";
  // Only the very file the program verified goes in: the same device and inode.
  s += "[ \"$(stat -c %d:%i -- " + nf + " 2>/dev/null)\" = " + id + " ] || keep\n";
  // The old program gets a second name, so that one stays at its path at every moment.
  s += "if [ -e " + own + " ]; then\n";
  s += "  ln -f -T -- " + own + " " + backup + " 2>/dev/null || cp -f -P -p -T -- " + own + " " + backup +
       " || keep\n";
  s += "fi\n";
  // One rename puts the new program in the old one's place.
  s += "n=0\n";
  s += "until mv -f -T -- " + nf + " " + own + "; do\n";
  s += "  n=$((n + 1))\n";
  s += "  if [ \"$n\" -gt 10 ]; then rm -f -- " + backup + "; keep; fi\n";
  s += "  sleep 0.5 2>/dev/null || sleep 1\n";
  s += "done\n";
  if (!newFolder.isEmpty()) s += "rmdir -- " + newFolder + " 2>/dev/null\n";
  s += "rm -f -- " + self + "\n";
  s += run + " </dev/null >/dev/null 2>&1 &\n";
  // Started means: still running after 5 s, or ended without a failure.
  s += "new=$!\n";
  s += "n=0\n";
  s += "while alive \"$new\" && [ \"$n\" -lt 50 ]; do n=$((n + 1)); pause; done\n";
  s += "rc=0\n";
  s += "if ! alive \"$new\"; then wait \"$new\"; rc=$?; fi\n";
  s += "if [ \"$rc\" -ne 0 ] && [ -e " + backup + " ]; then\n";
  s += "  mv -f -- " + backup + " " + own + " && " + run + " </dev/null >/dev/null 2>&1 &\n";
  s += "else\n";
  s += "  rm -f -- " + backup + "\n";
  s += "fi\n";
  return s;
}

UpdateOutcome FrmAutoUpdate::InstallUpdate() {
  const QString script = inFolder(kScriptName);
  posix::Fd fd = openForWrite(script, 0700);
  writeAll(fd.get(),
           swapScript(settings_.programFolder, downloadFolder_ + QLatin1Char('/') + sNewFile, sOwnFile,
                      settings_.pid, downloadDev_, downloadIno_),
           kSource);
  if (const int e = fd.close()) raiseErrno(e, kSource);
  if (!settings_.startScript(script, settings_.programFolder))
    throw RuntimeError(err::TransferFailed, kSource, QStringLiteral("The update could not be started."));
  return unload(UpdateOutcome::Exit);
}

UpdateOutcome runUpdateCheck(Runtime& rt, const UpdateSettings& settings) {
  // The leftover script goes on every start, also when the check is switched off.
  if (settings.server.isEmpty()) {
    try {
      removeLeftoverScript(settings.programFolder);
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
