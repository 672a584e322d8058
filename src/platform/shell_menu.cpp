#include "platform/shell_menu.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "platform/native_path.h"
#include "platform/posix_io.h"
#include "platform/rt_error.h"
#include "platform/user_socket.h"

namespace zev {

namespace {
const QString kSource = QStringLiteral("ShellMenu");
constexpr char kHeader[] = "targets ";
constexpr char kReceipt[] = "ok\n";
constexpr char kSwitchedOff[] = "off\n";
constexpr qint64 kMaxHeader = 64;
// 999 paths of the longest a path can be, and some room.
constexpr qint64 kMaxTargetsBytes = qint64(1000) * 4096 + 4096;
constexpr int kClientTimeoutMs = 10000;
// What all unfinished requests together may hold beyond the first chunk of each: four
// of the longest.
constexpr qint64 kMaxHeldBytes = 4 * kMaxTargetsBytes;
constexpr qint64 kReadChunk = 64 * 1024;
constexpr qint64 kTrimAbove = 1024 * 1024;
constexpr qint64 kAnswered = -2;
constexpr int kSweepMs = 200;

// A text value of a key file (desktop entry, Nemo action): backslash, line breaks and
// tabs escaped; a leading blank kept.
QString keyFileString(const QString& value) {
  QString out;
  for (qsizetype i = 0; i < value.size(); ++i) {
    const QChar c = value[i];
    if (c == QLatin1Char('\\'))
      out += QLatin1String("\\\\");
    else if (c == QLatin1Char('\n'))
      out += QLatin1String("\\n");
    else if (c == QLatin1Char('\t'))
      out += QLatin1String("\\t");
    else if (c == QLatin1Char('\r'))
      out += QLatin1String("\\r");
    else if (c == QLatin1Char(' ') && i == 0)
      out += QLatin1String("\\s");
    else
      out += c;
  }
  return out;
}

// One argument of a desktop entry's Exec line: in double quotes, with the four
// characters " ` $ and backslash escaped, and % doubled so it is no field code.
QString desktopExecArgument(const QString& arg) {
  QString q = QStringLiteral("\"");
  for (const QChar c : arg) {
    if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
      q += QLatin1Char('\\');
    if (c == QLatin1Char('%')) q += QLatin1Char('%');
    q += c;
  }
  return q + QLatin1Char('"');
}

// One word for a shell (and for glib's command-line parser): in single quotes.
QString shellWord(const QString& arg) {
  QString q = arg;
  q.replace(QLatin1Char('\''), QLatin1String("'\\''"));
  return QLatin1Char('\'') + q + QLatin1Char('\'');
}

QString folderOfFirst(const QString& targets) {
  QString first = targets.section(QLatin1Char(';'), 0, 0);
  first.remove(QLatin1Char('"'));
  const qsizetype slash = first.lastIndexOf(QLatin1Char('/'));
  if (slash < 0) return {};
  return slash == 0 ? QStringLiteral("/") : first.left(slash);
}

[[noreturn]] void cannotCreate(const QString& why) {
  throw RuntimeError(err::CantCreateObject, kSource,
                     errorDescription(err::CantCreateObject) + QLatin1String(": ") + why);
}
}  // namespace

ShellMenuPlaces ShellMenuPlaces::defaults() {
  ShellMenuPlaces p;
  p.socketName = defaultSocketName();
  const QString data = qEnvironmentVariable("XDG_DATA_HOME");
  const QString home = qEnvironmentVariable("HOME");
  if (data.startsWith(QLatin1Char('/')))
    p.dataHome = data;
  else if (home.startsWith(QLatin1Char('/')))
    p.dataHome = home + QStringLiteral("/.local/share");
  p.companion = QCoreApplication::applicationDirPath() + QStringLiteral("/zev-radazivi-send");
  return p;
}

QString ShellMenuPlaces::defaultSocketName() {
  return usersocket::socketPath(QStringLiteral("zev-radazivi-send.socket"));
}

ShellMenuEntry* ShellMenuEntries::AddEntry(const QString& caption) {
  if (!entries_.empty()) raiseError(err::InvalidCall, kSource);
  entries_.push_back(new ShellMenuEntry(caption, &menu_));
  return entries_.back();
}

ShellMenu::ShellMenu(ShellMenuPlaces places, QObject* parent)
    : QObject(parent), places_(std::move(places)), entries_(*this) {
  if (places_.socketName.isEmpty()) {
    try {
      usersocket::socketFolder();
    } catch (const RuntimeError& e) {
      cannotCreate(e.description());
    }
    cannotCreate(QStringLiteral("no socket name"));
  }
  sweep_ = new QTimer(this);
  sweep_->setInterval(kSweepMs);
  connect(sweep_, &QTimer::timeout, this, &ShellMenu::sweep);
  server_ = new usersocket::Listener(this);
  // A caller that never finishes its request is not kept waiting on.
  server_->setRequestTimeout(kClientTimeoutMs);
  connect(server_, &usersocket::Listener::newConnection, this, &ShellMenu::serve);
  QString why;
  if (server_->listen(places_.socketName, &why)) return;
  // An earlier instance of this user takes the hand-overs.
  QLocalSocket probe;
  if (usersocket::connectToThisUser(probe, places_.socketName, 1000) == usersocket::Reach::Connected) return;
  cannotCreate(why);
}

ShellMenu::~ShellMenu() {
  // The connections go with the listener; nothing of them is waited on any more.
  pending_.clear();
  delete server_;
}

qint64 ShellMenu::maxHeldBytes() {
  return kMaxHeldBytes + usersocket::Listener::kDefaultMaxConnections * kReadChunk;
}

bool ShellMenu::listening() const {
  return server_ && server_->isListening();
}

void ShellMenu::close() {
  server_->close();
}

bool ShellMenu::companionThere() const {
  struct stat st {};
  const QByteArray native = nativePath(places_.companion);
  return ::stat(native.constData(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(native.constData(), X_OK) == 0;
}

void ShellMenu::setMenuEnabled(bool enabled) {
  if (enabled) {
    // An entry that runs a companion that is not there would do nothing when chosen,
    // without a word: none is written, and one this program wrote is taken away.
    const bool there = companionThere();
    if (!there)
      qWarning("ZEV Radazivi: no file-manager entry, %s is missing",
               nativePath(places_.companion).constData());
    for (int i = 0; i < entries_.count(); ++i)
      for (const EntryFile& f : entryFiles(*entries_.item(i))) {
        if (there)
          writeFileIfChanged(f.path, f.content, f.mode);
        else
          removeFileIfHolding(f.path, f.content);
      }
  }
  enabled_ = enabled;
}

std::vector<ShellMenu::EntryFile> ShellMenu::entryFiles(const ShellMenuEntry& entry) const {
  if (!places_.dataHome.startsWith(QLatin1Char('/')))
    throw RuntimeError(err::PathNotFound, kSource,
                       QStringLiteral("No folder for the file-manager entries: HOME is not set"));
  const QString& companion = places_.companion;
  if (companion.contains(QLatin1Char('\n')) || companion.contains(QLatin1Char('%')))
    throw RuntimeError(err::BadFileName, kSource,
                       QStringLiteral("The file managers cannot run %1").arg(displayText(companion)));
  const QString caption = entry.Caption();
  const QString icon = entry.EntryBitmapPath();
  std::vector<EntryFile> files;

  // GNOME Files runs a script of its scripts folder, named as the menu shows it, with
  // the selected files as arguments.
  files.push_back(
      {places_.dataHome + QStringLiteral("/nautilus/scripts/") +
           QString(caption).replace(QLatin1Char('/'), QLatin1Char('-')),
       nativePath(QStringLiteral("#!/bin/sh\n"
                                 "# Written by ZEV Radazivi: hands the selected files over to its bin.\n"
                                 "# The names come as they stand in the folder: made absolute here.\n"
                                 "for f do\n"
                                 "  case $f in\n"
                                 "  /*) ;;\n"
                                 "  *) f=${PWD%/}/$f ;;\n"
                                 "  esac\n"
                                 "  set -- \"$@\" \"$f\"\n"
                                 "  shift\n"
                                 "done\n"
                                 "exec %1 \"$@\"\n")
                      .arg(shellWord(companion))),
       0700});

  // Dolphin: a service menu; %F gives every selected path as one argument each.
  QString dolphin = QStringLiteral(
      "[Desktop Entry]\nType=Service\nX-KDE-ServiceTypes=KonqPopupMenu/Plugin\nMimeType=all/all;\n"
      "Actions=zevRadaziviSend;\n\n[Desktop Action zevRadaziviSend]\n");
  dolphin += QStringLiteral("Name=") + keyFileString(caption) + QLatin1Char('\n');
  if (!icon.isEmpty()) dolphin += QStringLiteral("Icon=") + keyFileString(icon) + QLatin1Char('\n');
  dolphin += QStringLiteral("Exec=") + keyFileString(desktopExecArgument(companion) + QStringLiteral(" %F")) +
             QLatin1Char('\n');
  // Dolphin runs only service menus of the user's folder that are executable.
  files.push_back({places_.dataHome + QStringLiteral("/kio/servicemenus/zev-radazivi-send.desktop"),
                   nativePath(dolphin), 0700});

  // Nemo: an action; Nemo puts the selected paths, each in double quotes, in place of
  // %F and cuts the line into arguments as a shell would, without running one.
  QString nemo = QStringLiteral("[Nemo Action]\nActive=true\n");
  nemo += QStringLiteral("Name=") + keyFileString(caption) + QLatin1Char('\n');
  nemo += QStringLiteral("Comment=") + keyFileString(caption) + QLatin1Char('\n');
  nemo += QStringLiteral("Exec=") + keyFileString(shellWord(companion) + QStringLiteral(" %F")) +
          QLatin1Char('\n');
  if (!icon.isEmpty()) nemo += QStringLiteral("Icon-Name=") + keyFileString(icon) + QLatin1Char('\n');
  nemo += QStringLiteral("Selection=notnone\nExtensions=any;\nQuote=double\n");
  files.push_back({places_.dataHome + QStringLiteral("/nemo/actions/zev-radazivi-send.nemo_action"),
                   nativePath(nemo), 0600});
  return files;
}

void ShellMenu::serve(QLocalSocket* s) {
  // Qt holds at most this much of a connection beyond what receive() takes.
  s->setReadBufferSize(kReadChunk);
  pending_[s] = Pending{};
  if (!sweep_->isActive()) sweep_->start();
  connect(s, &QObject::destroyed, this, [this, s] { release(s); });
  connect(s, &QLocalSocket::readyRead, s, [this, s] { receive(s); });
  if (s->bytesAvailable() > 0) receive(s);
}

void ShellMenu::sweep() {
  // A connection whose buffer is full is not read, so Qt does not see its caller go:
  // the system says so (the peer closed its end), and what it held is let go.
  std::vector<QPointer<QLocalSocket>> gone;
  for (const auto& [s, p] : pending_) {
    pollfd f{int(s->socketDescriptor()), 0, 0};
    if (f.fd >= 0 && ::poll(&f, 1, 0) > 0 && (f.revents & (POLLHUP | POLLERR | POLLNVAL)))
      gone.emplace_back(s);
  }
  for (const QPointer<QLocalSocket>& s : gone)
    if (s) s->abort();
  if (pending_.empty()) sweep_->stop();
}

void ShellMenu::release(QLocalSocket* s) {
  const auto it = pending_.find(s);
  if (it == pending_.end()) return;
  const qint64 held = it->second.body.size();
  pending_.erase(it);
  heldBytes_ -= held;
  if (held >= kTrimAbove && heldBytes_ == 0) ::malloc_trim(0);  // large buffers go back to the system
  // Bytes freed: connections that waited for room go on.
  if (held > 0) {
    std::vector<QPointer<QLocalSocket>> waiting;
    for (auto& [other, p] : pending_)
      if (p.length >= 0 && other->bytesAvailable() > 0) waiting.emplace_back(other);
    for (const QPointer<QLocalSocket>& other : waiting)
      if (other && other->state() == QLocalSocket::ConnectedState) receive(other);
  }
}

void ShellMenu::receive(QLocalSocket* s) {
  const auto it = pending_.find(s);
  if (it == pending_.end()) return;
  Pending& p = it->second;
  if (p.length == kAnswered) return;
  // The request: "targets <length>\n" and that many bytes of paths joined by ";".
  if (p.length < 0) {
    if (!s->canReadLine()) {
      if (s->bytesAvailable() > kMaxHeader) s->abort();
      return;
    }
    const QByteArray line = s->readLine(kMaxHeader).trimmed();
    bool ok = false;
    const qint64 n = line.startsWith(kHeader) ? line.mid(qsizetype(sizeof kHeader - 1)).toLongLong(&ok) : -1;
    if (!ok || n < 0 || n > kMaxTargetsBytes) {
      s->abort();
      return;
    }
    p.length = n;
  }
  // What unfinished requests hold together is bounded: beyond it the rest waits in
  // the system's buffers until a request is done or given up. The first chunk of
  // each is always taken, so that long ones do not hold up an ordinary short one.
  const qint64 room =
      std::max<qint64>(0, kReadChunk - p.body.size()) + std::max<qint64>(0, kMaxHeldBytes - heldBytes_);
  const qint64 take = std::min({p.length - qint64(p.body.size()), s->bytesAvailable(), room});
  if (take > 0) {
    const QByteArray part = s->read(take);
    p.body += part;
    heldBytes_ += part.size();
  }
  if (p.body.size() < p.length) return;
  const QByteArray targets = std::move(p.body);
  heldBytes_ -= targets.size();
  p.length = kAnswered;  // nothing more is read
  server_->settle(s);
  if (!enabled_ || entries_.count() == 0) {
    s->write(kSwitchedOff);
    s->flush();
    s->disconnectFromServer();
    return;
  }
  // Raised from the event loop, not inside the socket's own signal: the handler may
  // run long and yield. The receipt follows once the handler has taken the paths: a
  // program that ends before that (or closed meanwhile) gives none, and the caller
  // takes them elsewhere.
  const QString text = pathText(targets);
  QPointer<ShellMenuEntry> item = entries_.item(0);
  QPointer<QLocalSocket> caller = s;
  QMetaObject::invokeMethod(
      this,
      [this, item, text, caller] {
        if (!item || !caller || caller->state() != QLocalSocket::ConnectedState) return;
        Q_EMIT Click(item, item->Caption(), folderOfFirst(text), text);
        if (!caller || caller->state() != QLocalSocket::ConnectedState) return;
        caller->write(kReceipt);
        caller->flush();
        caller->disconnectFromServer();
      },
      Qt::QueuedConnection);
}

ShellMenu::HandOver ShellMenu::handOver(const QString& socketName, const QByteArray& targets, QString* why,
                                        int timeoutMs) {
  QLocalSocket s;
  switch (usersocket::connectToThisUser(s, socketName, timeoutMs, why)) {
    case usersocket::Reach::Connected:
      break;
    case usersocket::Reach::NoListener:
      return HandOver::NoListener;
    case usersocket::Reach::Refused:
      return HandOver::Failed;
  }
  s.write(QByteArray(kHeader) + QByteArray::number(targets.size()) + '\n');
  s.write(targets);
  QElapsedTimer clock;
  clock.start();
  while (s.bytesToWrite() > 0 && s.state() == QLocalSocket::ConnectedState && clock.elapsed() < timeoutMs)
    s.waitForBytesWritten(int(timeoutMs - clock.elapsed()));
  const bool written = s.bytesToWrite() == 0;
  // Once the program has all of it, the receipt comes when the paths are in its bin,
  // which may take a while (a large folder is listed, a message waits for the user).
  while (!s.canReadLine() && s.state() == QLocalSocket::ConnectedState &&
         (written || clock.elapsed() < timeoutMs))
    s.waitForReadyRead(written ? -1 : int(std::max<qint64>(1, timeoutMs - clock.elapsed())));
  const QByteArray answer = s.canReadLine() ? s.readLine(kMaxHeader) : QByteArray();
  const bool dropped = answer.isEmpty() && s.state() != QLocalSocket::ConnectedState;
  s.abort();
  if (answer == kReceipt) return HandOver::Sent;
  if (dropped) {
    // Let go without a receipt: by a program that is ending (nothing listens any more)
    // or by one that runs on and had to make room for other connections.
    QLocalSocket probe;
    if (usersocket::connectToThisUser(probe, socketName, 1000) == usersocket::Reach::Connected) {
      probe.abort();
      if (why) *why = QStringLiteral("the running program let the request go without taking the paths");
      return HandOver::LetGo;
    }
    if (why) *why = QStringLiteral("the running program ended before it took the paths");
    return HandOver::Dropped;
  }
  if (why) {
    *why = answer == kSwitchedOff ? QStringLiteral("the running program has its entry switched off")
                                  : QStringLiteral("the running program did not confirm the hand-over");
  }
  return HandOver::Failed;
}

namespace {
// The user's own regular file at `native` (never through a link) holds exactly
// `content`; with `mode` given, also has that mode.
bool holds(const QByteArray& native, const QByteArray& content, int mode = -1) {
  posix::Fd fd(::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      (mode >= 0 && int(st.st_mode & 07777) != mode) || st.st_size != content.size())
    return false;
  QByteArray have(content.size(), Qt::Uninitialized);
  const size_t got = posix::readFull(fd.get(), have.data(), size_t(have.size()));
  return got == size_t(have.size()) && have == content;
}
}  // namespace

bool removeFileIfHolding(const QString& path, const QByteArray& content) {
  const QByteArray native = nativePath(path);
  return holds(native, content) && ::unlink(native.constData()) == 0;
}

bool writeFileIfChanged(const QString& path, const QByteArray& content, unsigned mode) {
  const QByteArray native = nativePath(path);
  // A link in the file's place is replaced below, never read or followed.
  if (holds(native, content, int(mode))) return false;
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  const QString folder = path.left(slash);
  if (!QDir().mkpath(folder)) raiseErrno(errno ? errno : EACCES, kSource);
  QByteArray tmp =
      nativePath(folder + QStringLiteral("/.") + path.mid(slash + 1) + QStringLiteral(".XXXXXX"));
  posix::Fd fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (!fd) raiseErrno(errno, kSource);
  int e = posix::writeAll(fd.get(), content.constData(), size_t(content.size()));
  if (e == 0 && ::fchmod(fd.get(), mode_t(mode)) != 0) e = errno;
  if (e == 0 && ::fsync(fd.get()) != 0) e = errno;
  fd.reset();
  if (e == 0 && ::rename(tmp.constData(), native.constData()) != 0) e = errno;
  if (e != 0) {
    ::unlink(tmp.constData());
    raiseErrno(e, kSource);
  }
  return true;
}

}  // namespace zev
