#pragma once
// The hidden icon window: each request puts the small icon of a path into pixSmall,
// which the caller copies into the row it writes.
#include <QPixmap>
#include <QString>

#include "platform/runtime.h"

namespace zev {

class FrmGetAssociatedIcon {
 public:
  void GetIcon(const QString& path) { GetIconFolder(path); }
  void GetIconFolder(const QString& Path2Icon);

  QPixmap pixSmall;
};

}  // namespace zev
