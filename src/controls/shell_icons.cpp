/*
 * Gives a path a 16 x 16 pixmap from the icon theme. lstat tells a folder apart. For anything
 * else, the lower-case suffix is mapped to a MIME type by name alone, then rendered from the
 * type's icon, its generic icon or a generic text icon. Results go into a process-wide hash keyed
 * by suffix or by "/folder", which no suffix can equal because a suffix never contains a slash.
 * ensureTheme runs before every lookup but does its work only once.
 */
#include "controls/shell_icons.h"

#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QMimeDatabase>
#include <QPainter>

#include "platform/native_path.h"

namespace zev {

namespace {

constexpr int kSize = 16;

QHash<QString, QPixmap>& cache() {
  static QHash<QString, QPixmap> c;
  return c;
}

// The part of the name after its last dot, lower case; empty for none.
QString suffixKey(const QString& path) {
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  const QString name = path.mid(slash + 1);
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // A dot at position 0, as in ".profile", gives no suffix. So does a name with no dot at all.
  if (dot <= 0) return QString();
  return displayText(name.mid(dot + 1)).toLower();
}

}  // namespace

QPixmap ShellIcons::blank() {
  QPixmap p(kSize, kSize);
  p.fill(Qt::transparent);
  return p;
}

void ShellIcons::ensureTheme() {
  static bool done = false;
  if (done) return;
  // Set before any work, so later calls return at once even when no theme is found.
  done = true;
  const QString name = QIcon::themeName();
  // A theme the platform names, other than hicolor, is left as it is.
  if (!name.isEmpty() && name != QLatin1String("hicolor")) return;
  QStringList paths = QIcon::themeSearchPaths();
  const QString shared = QStringLiteral("/usr/share/icons");
  if (!paths.contains(shared)) {
    paths.append(shared);
    QIcon::setThemeSearchPaths(paths);
  }
  // The first of these themes found under /usr/share/icons is chosen.
  for (const char* theme : {"Adwaita", "breeze", "gnome", "oxygen"}) {
    if (QDir(shared + QLatin1Char('/') + QLatin1String(theme)).exists()) {
      QIcon::setThemeName(QLatin1String(theme));
      return;
    }
  }
}

QPixmap ShellIcons::render(const QString& iconName, const QString& genericName) {
  QIcon icon = QIcon::fromTheme(iconName);
  if (icon.isNull() && !genericName.isEmpty()) icon = QIcon::fromTheme(genericName);
  if (icon.isNull()) icon = QIcon::fromTheme(QStringLiteral("text-x-generic"));
  if (icon.isNull()) return blank();
  const QPixmap drawn = icon.pixmap(QSize(kSize, kSize), 1.0);
  if (drawn.isNull()) return blank();
  // A pixmap that is already 16 x 16 at ratio 1 is returned unscaled.
  if (drawn.size() == QSize(kSize, kSize) && drawn.devicePixelRatio() == 1.0) return drawn;
  // Always exactly 16 x 16, whatever size the theme offered.
  QPixmap out = blank();
  QPainter painter(&out);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawPixmap(QRect(0, 0, kSize, kSize), drawn);
  return out;
}

QPixmap ShellIcons::smallIcon(const QString& path) {
  ensureTheme();
  struct stat st;
  // lstat does not follow links, so a link to a folder gets the icon of its name's suffix.
  const bool folder = ::lstat(nativePath(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
  const QString key = folder ? QStringLiteral("/folder") : suffixKey(path);
  auto it = cache().constFind(key);
  if (it != cache().constEnd()) return *it;
  QPixmap pixmap;
  if (folder) {
    pixmap = render(QStringLiteral("folder"), QString());
  } else {
    static QMimeDatabase db;
    // A made-up name carrying the suffix makes MatchExtension decide by name only, without reading
    // the file. A path with no suffix is looked up as "x".
    const QMimeType type = db.mimeTypeForFile(
        key.isEmpty() ? QStringLiteral("x") : QStringLiteral("x.") + key, QMimeDatabase::MatchExtension);
    pixmap = render(type.iconName(), type.genericIconName());
  }
  // Blank results are cached too, so a suffix with no icon is not looked up again.
  cache().insert(key, pixmap);
  return pixmap;
}

}  // namespace zev
