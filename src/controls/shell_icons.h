#pragma once
// Small (16 x 16) icons for paths, from the icon theme through the file's MIME type
// looked up by name. One picture per lower-case suffix is kept, so a list of many
// files of few types costs one look-up per type.
#include <QHash>
#include <QPixmap>
#include <QString>

namespace zev {

class ShellIcons {
 public:
  // The small icon of a path: a folder's icon for a real folder, else the icon of the
  // name's MIME type (the theme's generic icon when the type has none); a blank
  // picture when none can be had. The path is looked at only to tell a folder.
  static QPixmap smallIcon(const QString& path);
  // A blank 16 x 16 picture.
  static QPixmap blank();
  // Where the platform names no icon theme, use one that is installed.
  static void ensureTheme();

 private:
  static QPixmap render(const QString& iconName, const QString& genericName);
};

}  // namespace zev
