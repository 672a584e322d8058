#pragma once
// Splitting the file manager's target list into paths (module modGetTargets).
#include <QVariant>

#include "platform/runtime.h"

namespace zev {

// The most paths one target list yields; the rest is dropped.
constexpr int kMaxTargets = 999;

// Removes every double quote from the target list, then cuts it into paths at ";"
// (blanks stay inside a path; no path is empty), at most kMaxTargets of them. Slot 0
// of the list is empty; gNumArgs is the path count. A target list that is not text,
// or any other failure, is shown (number, description, source) and gives an empty
// list, gNumArgs keeping the count it had reached.
ArgumentList GetTargets(Runtime& rt, const QVariant& Targets);

}  // namespace zev
