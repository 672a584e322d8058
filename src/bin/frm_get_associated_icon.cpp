/*
 * Fills pixSmall with the shell's small icon for a path.
 */
#include "bin/frm_get_associated_icon.h"

#include "controls/shell_icons.h"

namespace zev {

void FrmGetAssociatedIcon::GetIconFolder(const QString& Path2Icon) {
  pixSmall = ShellIcons::smallIcon(Path2Icon);
}

}  // namespace zev
