#include "controls/shell_open.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include "platform/native_path.h"

namespace zev {

namespace {
// The shell's own results: started or opened, no program for it, file not found.
constexpr int kDone = 33;
constexpr int kNoAssociation = 31;
constexpr int kFileNotFound = 2;

QUrl urlOf(const QString& target) {
  const QUrl url(target, QUrl::TolerantMode);
  // One letter before ":" would be a drive, not a scheme; a path starts with "/".
  if (url.isValid() && url.scheme().size() > 1) return url;
  // The path's own bytes, percent-escaped, so that a name that is not UTF-8 survives.
  return QUrl::fromEncoded("file://" + nativePath(target).toPercentEncoding("/"));
}
}  // namespace

void DesktopShell::open(const QString& target) {
  if (target.isEmpty()) return;
  QDesktopServices::openUrl(urlOf(target));
}

int DesktopShell::execute(const ShellRequest& request) {
  if (request.file.isEmpty()) return kFileNotFound;
  const QFileInfo info(request.file);
  if (!request.parameters.isEmpty() && info.isFile() && info.isExecutable()) {
    const QString dir = request.directory.isEmpty() ? QDir::currentPath() : request.directory;
    return QProcess::startDetached(request.file, QProcess::splitCommand(request.parameters), dir)
               ? kDone
               : kFileNotFound;
  }
  return QDesktopServices::openUrl(urlOf(request.file)) ? kDone : kNoAssociation;
}

}  // namespace zev
