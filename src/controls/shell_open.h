#pragma once
// Handing a link, a mail address or a file to the desktop, which opens it with the
// user's program for it; and starting a program file with parameters. Tests use the
// recording shell.
#include <QString>
#include <QStringList>
#include <vector>

namespace zev {

// One request to start or open something, as a shell-execute call makes it.
struct ShellRequest {
  QString file;
  QString parameters;
  QString directory;
  QString verb;
  int show = 1;  // window style: 0 hidden, 1 normal, 10 default
};

class Shell {
 public:
  virtual ~Shell() = default;
  // Opens the target; a target that cannot be opened is silently ignored.
  virtual void open(const QString& target) = 0;
  // Starts or opens the request's file; the result follows the shell's convention:
  // above 32 when it was started or opened, 0 to 32 when it was refused.
  virtual int execute(const ShellRequest& request) = 0;
};

// Opens through the desktop services: a text with a scheme ("mailto:", "http:") as a
// URL, anything else as a local path. An executable file given parameters is started
// as a program with those parameters as its argument list, never through a command
// interpreter.
class DesktopShell : public Shell {
 public:
  void open(const QString& target) override;
  int execute(const ShellRequest& request) override;
};

class RecordingShell : public Shell {
 public:
  void open(const QString& target) override { opened.append(target); }
  int execute(const ShellRequest& request) override {
    executed.push_back(request);
    return executeResult;
  }
  QStringList opened;
  std::vector<ShellRequest> executed;
  int executeResult = 33;
};

}  // namespace zev
