#pragma once
// Splitting the command line into words (module modCommandLine).
#include <QString>

#include "platform/runtime.h"

namespace zev {

// The text the split works on: the process's arguments after the program's own name,
// each as its native bytes, joined by single blanks. The shell has already taken the
// quotes off and kept quoted blanks inside one argument; joining them again gives the
// one text line the split expects, so such an argument falls apart at its blanks.
QString commandLineText(int argc, const char* const* argv);

// Removes every double quote, then cuts the text into words at blanks and tabs, at
// most maxArgs of them (10 when not given; the limit is tested only as a word begins,
// so the last word taken is whole). Slot 0 of the list is empty; gNumArgs is the word
// count. A failure is shown (number, description, source) and gives an empty list.
ArgumentList GetCommandLine(Runtime& rt, const QString& text, int maxArgs = 10);

}  // namespace zev
