// zev-radazivi-send PATH...: what the file managers' "Send to ZEV Radazivi" entry runs.
// Hands the paths over to the running ZEV Radazivi, which adds them to its bin; starts
// the program in desktop mode ("/hide") first when none runs.
//
// Every argument is a path (there are no options), made absolute against the current
// folder as it is, without resolving links or "..". The paths travel joined by ";" and
// the program removes double quotes, so a path that contains ";" or a double quote is
// refused (it would arrive as other paths); at most the first 999 are sent (the user
// is told). Exit status 0 when every path was sent, else 1 (2: no paths given).
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "desktop/mod_get_targets.h"
#include "platform/native_path.h"
#include "platform/shell_menu.h"

namespace {

constexpr int kStartWaitMs = 30000;

void complain(const QByteArray& text) {
  std::fprintf(stderr, "zev-radazivi-send: %s\n", text.constData());
}

QByteArray absolute(const QByteArray& arg) {
  if (arg.startsWith('/')) return arg;
  QByteArray cwd(4096, '\0');
  while (!::getcwd(cwd.data(), size_t(cwd.size()))) {
    if (errno != ERANGE) return {};
    cwd.resize(cwd.size() * 2);
  }
  cwd.truncate(qsizetype(std::strlen(cwd.constData())));
  return cwd.endsWith('/') ? cwd + arg : cwd + '/' + arg;
}

// The program beside this executable.
QString programPath() {
  return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(QLatin1Char('/'), 0, -2) +
         QStringLiteral("/zev-radazivi");
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) {
    complain("usage: zev-radazivi-send PATH...");
    return 2;
  }
  bool refused = false;  // some path is not sent
  QList<QByteArray> paths;
  for (int i = 1; i < argc; ++i) {
    const QByteArray arg(argv[i]);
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
    complain("nothing sent");
    return 1;
  }
  const QByteArray targets = paths.join(';');

  const QString socket = zev::ShellMenuPlaces::defaultSocketName();
  if (socket.isEmpty()) {
    complain("no private folder for the hand-over socket (see XDG_RUNTIME_DIR and HOME)");
    return 1;
  }
  QString why;
  zev::ShellMenu::HandOver r = zev::ShellMenu::handOver(socket, targets, &why);
  if (r == zev::ShellMenu::HandOver::NoListener) {
    // No instance runs: start one in desktop mode and hand over once it listens.
    const QString program = programPath();
    qint64 pid = 0;
    if (!QProcess::startDetached(program, {QStringLiteral("/hide")}, QString(), &pid)) {
      complain("cannot start " + zev::nativePath(program));
      return 1;
    }
    QElapsedTimer clock;
    clock.start();
    while (r == zev::ShellMenu::HandOver::NoListener && clock.elapsed() < kStartWaitMs) {
      QThread::msleep(100);
      r = zev::ShellMenu::handOver(socket, targets, &why);
      if (r == zev::ShellMenu::HandOver::NoListener && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH) {
        // Gone before it listened (an update, a disable notice): one last look.
        r = zev::ShellMenu::handOver(socket, targets, &why);
        if (r == zev::ShellMenu::HandOver::NoListener)
          why = QStringLiteral("ZEV Radazivi ended before it took the paths");
        break;
      }
    }
    if (r == zev::ShellMenu::HandOver::NoListener && clock.elapsed() >= kStartWaitMs)
      why = QStringLiteral("ZEV Radazivi did not take the paths within %1 seconds").arg(kStartWaitMs / 1000);
  }
  if (r != zev::ShellMenu::HandOver::Sent) {
    complain("nothing sent: " + why.toLocal8Bit());
    return 1;
  }
  return refused ? 1 : 0;
}
