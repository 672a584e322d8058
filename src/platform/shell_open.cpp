#include "platform/shell_open.h"

#include <QDesktopServices>
#include <QUrl>

#include "platform/native_path.h"

namespace zev {

void DesktopShell::open(const QString& target) {
  if (target.isEmpty()) return;
  const QUrl url(target, QUrl::TolerantMode);
  // One letter before ":" would be a drive, not a scheme; a path starts with "/".
  if (url.isValid() && url.scheme().size() > 1) {
    QDesktopServices::openUrl(url);
  } else {
    // The path's own bytes, percent-escaped, so that a name that is not UTF-8 survives.
    QDesktopServices::openUrl(QUrl::fromEncoded("file://" + nativePath(target).toPercentEncoding("/")));
  }
}

}  // namespace zev
