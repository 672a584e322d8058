/*
 * Turns the file manager's target value into an argument list. An invalid value becomes empty
 * text. A value that cannot become text is reported as a type mismatch and gives an empty list.
 * Otherwise the text is split at ";" into at most kMaxTargets paths.
 */
#include "desktop/mod_get_targets.h"

#include "platform/argument_list.h"
#include "platform/rt_error.h"

namespace zev {

ArgumentList GetTargets(Runtime& rt, const QVariant& Targets) {
  const QString source = QStringLiteral("modGetTargets");
  QString text;
  if (Targets.isValid()) {
    if (!Targets.canConvert<QString>()) {
      rt.dialogs().msgBox(threeLineMessage(RuntimeError(err::TypeMismatch, source)), MsgButtons::OK,
                          MsgIcon::None);
      return {};
    }
    text = Targets.toString();
  }
  return splitArguments(rt, text, u";", kMaxTargets, source);
}

}  // namespace zev
