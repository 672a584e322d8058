#pragma once
// mShellExecute: hands a file, a web address or a mail link to the shell.
#include <QString>
#include <cstdint>

class QWidget;

namespace zev {

class Shell;

// Starts or opens the file with the verb; true when the shell accepted it. A file
// whose name holds ".EXE" (any case) is started hidden (show 0) when parameters or a
// folder are given; without both, the show command is always 1 (a normal window).
// The owner window only stands for whom the shell would ask; nothing is shown.
bool ShellEx(Shell& shell, const QString& file, int32_t show, const QString& parameters,
             const QString& directory, const QString& verb, QWidget* ownerWindow = nullptr);

}  // namespace zev
