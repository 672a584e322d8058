#include "desktop/m_shell_execute.h"

#include "controls/shell_open.h"

namespace zev {

bool ShellEx(Shell& shell, const QString& file, int32_t show, const QString& parameters,
             const QString& directory, const QString& verb, QWidget*) {
  if (file.toUpper().contains(QLatin1String(".EXE"))) show = 0;
  const int result = !parameters.isEmpty() || !directory.isEmpty()
                         ? shell.execute({file, parameters, directory, verb, show})
                         : shell.execute({file, QString(), QString(), verb, 1});
  // The shell's convention: above 32 (or a negative handle) is success.
  return result > 32 || result < 0;
}

}  // namespace zev
