/*
 * Keeps the mouse pointer and reports its changes, and gives the build-time version numbers.
 */
#include "platform/runtime.h"

namespace zev {

void Runtime::setMousePointer(int pointer) {
  // Setting the same pointer again reports nothing.
  if (pointer == mousePointer_) return;
  const int before = mousePointer_;
  mousePointer_ = pointer;
  if (showMousePointer) showMousePointer(before, pointer);
}

int Runtime::versionMajor() {
  return ZEV_VERSION_MAJOR;
}
int Runtime::versionMinor() {
  return ZEV_VERSION_MINOR;
}
int Runtime::versionRevision() {
  return ZEV_VERSION_REVISION;
}

}  // namespace zev
