// zev-radazivi-send PATH...: what the file managers' "Send to ZEV Radazivi" entry runs.
// Hands the paths over to the running ZEV Radazivi, which adds them to its bin; starts
// the program in desktop mode ("/hide") first when none runs.
//
// Every argument is a path (there are no options, and Qt is handed none of them), made
// absolute against the current folder as it is, without resolving links or "..". The
// paths travel joined by ";" and the program removes double quotes, so a path that
// contains ";" or a double quote is refused (it would arrive as other paths); at most
// the first 999 are sent. Whatever is not sent, and why, goes to standard error and,
// when there is a display, into a message box: a file manager shows neither the
// status nor standard error. Exit status 0 when every path was sent (a running program
// took them into its bin, or holds them there while it is busy), else 1 (2: no paths
// given).
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "desktop/mod_get_targets.h"
#include "platform/native_path.h"
#include "platform/shell_menu.h"
#include "platform/single_instance.h"

namespace {

// What the user is told, line by line.
QStringList notices;

// One line to standard error; the user sees `shown` (the line itself when not given,
// nothing when empty).
void complain(const QByteArray& text, const QByteArray& shown = "=") {
  std::fprintf(stderr, "zev-radazivi-send: %s\n", text.constData());
  if (!shown.isEmpty()) notices << QString::fromLocal8Bit(shown == "=" ? text : shown);
}

QByteArray currentFolder() {
  QByteArray cwd(4096, '\0');
  while (!::getcwd(cwd.data(), size_t(cwd.size()))) {
    if (errno != ERANGE) return {};
    cwd.resize(cwd.size() * 2);
  }
  cwd.truncate(qsizetype(std::strlen(cwd.constData())));
  return cwd;
}

QByteArray absolute(const QByteArray& arg) {
  if (arg.startsWith('/')) return arg;
  const QByteArray cwd = currentFolder();
  if (cwd.isEmpty()) return {};
  return cwd.endsWith('/') ? cwd + arg : cwd + '/' + arg;
}

// The folder this executable was started from. Read from the link the system keeps,
// not from the file: when the file was replaced meanwhile (an upgrade) the link names
// it with " (deleted)" behind, and the folder is still the same.
QByteArray ownFolder(const char* argv0) {
  QByteArray link(4096, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", link.data(), size_t(link.size()));
    if (n < 0) {
      link = absolute(QByteArray(argv0));
      break;
    }
    if (n < link.size()) {
      link.truncate(n);
      break;
    }
    link.resize(link.size() * 2);
  }
  const qsizetype slash = link.lastIndexOf('/');
  return slash <= 0 ? QByteArray("/") : link.left(slash);
}

// A message box needs a display; without one (or where it cannot be reached) the
// application runs without windows and only standard error is written.
bool displayNamed() {
  return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

std::unique_ptr<QCoreApplication> makeApplication(char* argv0) {
  // Only the program's own name and the platform go to Qt, never a selected file.
  static char* qtArgv[4] = {argv0, nullptr, nullptr, nullptr};
  static int qtArgc = 1;
  if (!displayNamed()) return std::make_unique<QCoreApplication>(qtArgc, qtArgv);
  // Falls back to no display at all when the named one cannot be reached.
  QByteArray want = qgetenv("QT_QPA_PLATFORM");
  if (want.isEmpty()) want = qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ? "xcb" : "wayland;xcb";
  static QByteArray platform = want + ";offscreen";
  static char platformSwitch[] = "-platform";
  qtArgv[1] = platformSwitch;
  qtArgv[2] = platform.data();
  qtArgc = 3;
  return std::make_unique<QApplication>(qtArgc, qtArgv);
}

void showNotices(bool nothingSent) {
  if (notices.isEmpty() || !qobject_cast<QApplication*>(QCoreApplication::instance())) return;
  const QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return;
  const QString head = nothingSent ? QStringLiteral("Nothing was added to the Radazivi Bin.")
                                   : QStringLiteral("Not everything was added to the Radazivi Bin.");
  QMessageBox box(QMessageBox::Warning, QStringLiteral("ZEV Radazivi"),
                  head + QStringLiteral("\n\n") + notices.join(QLatin1Char('\n')), QMessageBox::Ok);
  box.setTextInteractionFlags(Qt::TextSelectableByMouse);
  box.exec();
}

bool alive(qint64 pid) {
  return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

// Starts the program beside this one in desktop mode and hands over once it listens.
// Waits as long as the program started is alive (it may be asking the user something
// first), or, once it has ended, as long as an earlier instance it handed over to runs.
// Dropped when that instance ended too: the caller may start another.
zev::ShellMenu::HandOver startAndHandOver(const QByteArray& folder, const QString& socket,
                                          const QByteArray& targets, QString* why) {
  const QString program = zev::pathText(folder + "/zev-radazivi");
  QProcess start;
  start.setProgram(program);
  start.setArguments({QStringLiteral("/hide")});
  // The program runs on after this one: it must not hold the caller's terminal or pipes
  // open (a caller that reads this one's output would wait for the program to end).
  start.setStandardInputFile(QProcess::nullDevice());
  start.setStandardOutputFile(QProcess::nullDevice());
  start.setStandardErrorFile(QProcess::nullDevice());
  // Nor the caller's folder (a file manager's script runs in the folder it was chosen in: a
  // removable drive could not be unmounted while the program runs there).
  start.setWorkingDirectory(QDir::homePath());
  qint64 pid = 0;
  if (!start.startDetached(&pid)) {
    *why = QStringLiteral("cannot start ") + zev::displayText(program);
    return zev::ShellMenu::HandOver::Failed;
  }
  const zev::SingleInstance instance(zev::SingleInstance::defaultServerName());
  for (;;) {
    QThread::msleep(100);
    const zev::ShellMenu::HandOver r = zev::ShellMenu::handOver(socket, targets, why);
    if (r != zev::ShellMenu::HandOver::NoListener) return r;
    if (alive(pid) || instance.earlierInstanceRunning()) continue;
    // Gone before it listened (an update, a disable notice, or the instance it handed
    // over to ended meanwhile): one last look.
    const zev::ShellMenu::HandOver last = zev::ShellMenu::handOver(socket, targets, why);
    if (last != zev::ShellMenu::HandOver::NoListener) return last;
    *why = QStringLiteral("ZEV Radazivi ended before it took the paths");
    return zev::ShellMenu::HandOver::Dropped;
  }
}

// How often the paths are taken elsewhere when the program that had them ended first.
constexpr int kTries = 4;
// How long the request is sent again to a program that runs on but let it go (it made
// room for a flood of other connections), and the longest pause between two sends.
constexpr qint64 kLetGoMs = 60000;
constexpr unsigned long kLongestPauseMs = 1000;

}  // namespace

int main(int argc, char** argv) {
  // Read before anything else sees them: every argument is a path, whatever its name.
  QList<QByteArray> args;
  for (int i = 1; i < argc; ++i) args.append(QByteArray(argv[i]));
  const QByteArray folder = ownFolder(argv[0]);
  const std::unique_ptr<QCoreApplication> app = makeApplication(argv[0]);
  if (args.isEmpty()) {
    std::fprintf(stderr, "zev-radazivi-send: usage: zev-radazivi-send PATH...\n");
    return 2;
  }
  bool refused = false;  // some path is not sent
  QList<QByteArray> paths;
  for (const QByteArray& arg : args) {
    if (arg.isEmpty()) continue;
    // The program cuts the text at ";" and removes every double quote, so such a
    // path would arrive as other paths: the user never chose those.
    if (arg.contains(';') || arg.contains('"')) {
      complain(QByteArray("not sent, its name contains ") + (arg.contains(';') ? "\";\"" : "a double quote") +
               ": " + arg);
      refused = true;
      continue;
    }
    const QByteArray path = absolute(arg);
    if (path.isEmpty()) {
      complain("not sent, the current folder cannot be read: " + arg);
      refused = true;
      continue;
    }
    paths.append(path);
  }
  if (paths.size() > zev::kMaxTargets) {
    complain("only the first " + QByteArray::number(zev::kMaxTargets) + " of " +
             QByteArray::number(paths.size()) + " paths were sent");
    paths = paths.mid(0, zev::kMaxTargets);
    refused = true;
  }
  if (paths.isEmpty()) {
    complain("nothing sent", {});
    showNotices(true);
    return 1;
  }
  const QByteArray targets = paths.join(';');

  const QString socket = zev::ShellMenuPlaces::defaultSocketName();
  QString why;
  zev::ShellMenu::HandOver r = zev::ShellMenu::HandOver::Failed;
  if (socket.isEmpty())
    why = QStringLiteral("no private folder for the hand-over socket (see XDG_RUNTIME_DIR and HOME)");
  else {
    QElapsedTimer clock;
    clock.start();
    unsigned long pause = 50;
    for (int ended = 0, letGo = 0;;) {
      r = zev::ShellMenu::handOver(socket, targets, &why);
      // No instance runs: start one in desktop mode and hand over once it listens.
      if (r == zev::ShellMenu::HandOver::NoListener) r = startAndHandOver(folder, socket, targets, &why);
      if (r == zev::ShellMenu::HandOver::Dropped && ++ended < kTries) {
        // The program that had the request ended without taking it: another, or a new
        // one, takes it.
        QThread::msleep(100);
      } else if (r == zev::ShellMenu::HandOver::LetGo && clock.elapsed() < kLetGoMs) {
        // The program runs on but let the request go: asked again, a little later each time.
        ++letGo;
        QThread::msleep(pause);
        pause = std::min(pause * 2, kLongestPauseMs);
      } else {
        if (r == zev::ShellMenu::HandOver::LetGo)
          why = QStringLiteral(
                    "the running program let the request go %1 times without taking the paths "
                    "(it is flooded with other connections)")
                    .arg(letGo + 1);
        break;
      }
    }
  }
  if (r != zev::ShellMenu::HandOver::Sent) {
    complain("nothing sent: " + why.toLocal8Bit(), why.toLocal8Bit());
    showNotices(true);
    return 1;
  }
  showNotices(false);
  return refused ? 1 : 0;
}
