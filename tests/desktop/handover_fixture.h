#pragma once
// The hand-over as users meet it: the real companion executable, run the way a file
// manager runs it, sends to an application context of the test's own.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>
#include <ostream>

#include "app/app_fixture.h"
#include "app/frm_main.h"
#include "bin/bin_page.h"
#include "controls/flex_grid.h"

inline void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}

namespace zev::test {

struct Run {
  int exitCode = -1;
  QByteArray err;
};

// Runs `program` and serves the event loop until it has ended and its hand-over, if
// any, has been raised.
inline Run runServing(const QString& program, const QStringList& args, const QString& cwd = {},
                      const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
  QProcess p;
  p.setProgram(program);
  p.setArguments(args);
  p.setProcessEnvironment(env);
  if (!cwd.isEmpty()) p.setWorkingDirectory(cwd);
  p.start();
  if (!p.waitForStarted(5000)) return {};
  QElapsedTimer clock;
  clock.start();
  while (p.state() != QProcess::NotRunning && clock.elapsed() < 60000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  if (p.state() != QProcess::NotRunning) {
    p.kill();
    p.waitForFinished();
    return {};
  }
  // The hand-over's Click is raised from the event loop after the receipt.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardError()};
}

inline Run runCompanion(const QStringList& args, const QString& cwd = {}) {
  return runServing(QStringLiteral(ZEV_SEND_PROGRAM), args, cwd);
}

inline QStringList binPaths(BinPage& page) {
  QStringList l;
  for (int64_t r = 1; r <= page.fgFiles->rows() - 2; ++r) l << page.fgFiles->textMatrix(r, 3);
  return l;
}

inline QString makeFile(const QTemporaryDir& tmp, const QString& name, int size = 10) {
  const QString p = tmp.filePath(name);
  QDir().mkpath(QFileInfo(p).path());
  QFile f(p);
  f.open(QIODevice::WriteOnly);
  f.write(QByteArray(size, 'x'));
  return p;
}

}  // namespace zev::test
