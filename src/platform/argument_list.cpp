/*
 * Splits text into pieces at separator characters after dropping every quote, counts the pieces in
 * the runtime's gNumArgs, and reports a failure in a message box.
 */
#include "platform/argument_list.h"

#include "platform/rt_error.h"

namespace zev {

ArgumentList splitArguments(Runtime& rt, const QString& text, QStringView separators, int maxArgs,
                            const QString& source) {
  try {
    if (maxArgs < 0) raiseError(err::SubscriptOutOfRange, source);
    ArgumentList list;
    // One slot beyond maxArgs because slot 0 stays empty and pieces start at 1.
    list.reserve(maxArgs + 1);
    list.append(QString());
    rt.g.gNumArgs = 0;
    bool inPiece = false;
    QString line = text;
    line.remove(QLatin1Char('"'));
    for (const QChar c : line) {
      if (!separators.contains(c)) {
        if (!inPiece) {
          // Checked only as a piece would begin: with separator " " and maxArgs 2, "a b c" gives
          // "", "a", "b" and stops at "c".
          if (rt.g.gNumArgs == maxArgs) break;
          ++rt.g.gNumArgs;
          list.append(QString());
          inPiece = true;
        }
        list[rt.g.gNumArgs].append(c);
      } else {
        inPiece = false;
      }
    }
    return list;
  } catch (const RuntimeError& e) {
    rt.dialogs().msgBox(threeLineMessage(e), MsgButtons::OK, MsgIcon::None);
    return {};
  }
}

}  // namespace zev
