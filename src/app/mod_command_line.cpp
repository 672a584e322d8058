/*
 * Builds the command-line text from the process arguments and splits it into words.
 */
#include "app/mod_command_line.h"

#include "platform/argument_list.h"
#include "platform/native_path.h"

namespace zev {

// Starting at 1 skips the program's name, so an argc of 1 gives an empty text. For example,
// arguments "a b" and "c" give "a b c", which the split reads as three words.
QString commandLineText(int argc, const char* const* argv) {
  QStringList words;
  for (int i = 1; i < argc; ++i) words.append(pathText(QByteArray(argv[i])));
  return words.join(QLatin1Char(' '));
}

ArgumentList GetCommandLine(Runtime& rt, const QString& text, int maxArgs) {
  return splitArguments(rt, text, u" \t", maxArgs, QStringLiteral("modCommandLine"));
}

}  // namespace zev
