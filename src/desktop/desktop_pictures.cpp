/*
 * Loads the desktop pictures from compiled-in resources under :/desktop/, registering the resource
 * set before each access. icons16 builds a 16 x 16 image list from the numbered icon files.
 */
#include "desktop/desktop_pictures.h"

#include <QFile>

#include "controls/image_list.h"

// The resources live in a static library: they are brought in by name.
static void initDesktopResources() {
  Q_INIT_RESOURCE(desktop);
}

namespace zev::desktop {

namespace {
QPixmap resource(const QString& name) {
  initDesktopResources();
  return QPixmap(QStringLiteral(":/desktop/") + name);
}
}  // namespace

QPixmap emptyBinPicture() {
  return resource(QStringLiteral("bin_empty.png"));
}

QPixmap fullBinPicture() {
  return resource(QStringLiteral("bin_full.png"));
}

std::unique_ptr<ImageList> icons16() {
  initDesktopResources();
  auto list = std::make_unique<ImageList>(QSize(16, 16));
  QPixmap blank(16, 16);
  blank.fill(Qt::transparent);
  // Each number from 0 to 52 adds one entry, 53 in all. A missing file adds a transparent blank,
  // so every later icon keeps its position.
  for (int i = 0; i <= 52; ++i) {
    const QString name = QStringLiteral("icon%1.png").arg(i);
    list->add(QFile::exists(QStringLiteral(":/desktop/") + name) ? resource(name) : blank);
  }
  return list;
}

}  // namespace zev::desktop
