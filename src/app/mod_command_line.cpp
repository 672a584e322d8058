#include "app/mod_command_line.h"

#include "platform/native_path.h"
#include "platform/rt_error.h"

namespace zev {

QString commandLineText(int argc, const char* const* argv) {
  QStringList words;
  for (int i = 1; i < argc; ++i) words.append(pathText(QByteArray(argv[i])));
  return words.join(QLatin1Char(' '));
}

ArgumentList GetCommandLine(Runtime& rt, const QString& text, int maxArgs) {
  try {
    if (maxArgs < 0) raiseError(err::SubscriptOutOfRange, QStringLiteral("modCommandLine"));
    ArgumentList list;
    list.reserve(maxArgs + 1);
    list.append(QString());
    rt.g.gNumArgs = 0;
    bool inWord = false;
    QString line = text;
    line.remove(QLatin1Char('"'));
    for (const QChar c : line) {
      if (c != QLatin1Char(' ') && c != QLatin1Char('\t')) {
        if (!inWord) {
          if (rt.g.gNumArgs == maxArgs) break;
          ++rt.g.gNumArgs;
          list.append(QString());
          inWord = true;
        }
        list[rt.g.gNumArgs].append(c);
      } else {
        inWord = false;
      }
    }
    return list;
  } catch (const RuntimeError& e) {
    rt.dialogs().msgBox(threeLineMessage(e), MsgButtons::OK, MsgIcon::None);
    return {};
  }
}

}  // namespace zev
