#include "platform/runtime.h"

#include <QCursor>
#include <QGuiApplication>

namespace zev {

void Runtime::setMousePointer(int pointer) {
  if (pointer == mousePointer_) return;
  if (QGuiApplication::instance()) {
    if (pointer == 11) {
      QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    } else if (mousePointer_ == 11) {
      QGuiApplication::restoreOverrideCursor();
    }
  }
  mousePointer_ = pointer;
}

int Runtime::versionMajor() { return ZEV_VERSION_MAJOR; }
int Runtime::versionMinor() { return ZEV_VERSION_MINOR; }
int Runtime::versionRevision() { return ZEV_VERSION_REVISION; }

}  // namespace zev
