#pragma once
// The one splitter behind the command-line split and the target-list split.
#include <QString>
#include <QStringView>

#include "platform/runtime.h"

namespace zev {

// Removes every double quote from `text`, then cuts it into pieces at the characters
// of `separators`, at most `maxArgs` of them (the limit is tested only as a piece
// begins, so the last piece taken is whole; the rest is dropped without a message).
// Slot 0 of the list is empty; gNumArgs is the piece count. A failure is shown
// (number, description, source; no icon) and gives an empty list, gNumArgs keeping
// the count it had reached.
ArgumentList splitArguments(Runtime& rt, const QString& text, QStringView separators, int maxArgs,
                            const QString& source);

}  // namespace zev
