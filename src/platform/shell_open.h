#pragma once
// Handing a link, a mail address or a file to the desktop, which opens it with the
// user's program for it. The result is not reported: a target that cannot be opened
// is silently ignored. Tests use the recording shell.
#include <QString>
#include <QStringList>

namespace zev {

class Shell {
 public:
  virtual ~Shell() = default;
  virtual void open(const QString& target) = 0;
};

// Opens through the desktop services: a text with a scheme ("mailto:", "http:") as a
// URL, anything else as a local path.
class DesktopShell : public Shell {
 public:
  void open(const QString& target) override;
};

class RecordingShell : public Shell {
 public:
  void open(const QString& target) override { opened.append(target); }
  QStringList opened;
};

}  // namespace zev
