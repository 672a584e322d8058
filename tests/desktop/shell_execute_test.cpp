// ShellEx: the ".EXE" rule, the show command and the result.
#include <gtest/gtest.h>

#include <QWidget>

#include "controls/layered_window.h"
#include "controls/shell_open.h"
#include "desktop/m_shell_execute.h"
#include "desktop/mod_translucent.h"
#include "platform/dialogs.h"

namespace zev {
namespace {

TEST(ShellEx, ShowCommandAndResult) {
  // Each case gives ShellEx a file, show command, parameters and directory, plus the show command
  // the recording shell should receive; every other argument must reach the shell unchanged.
  struct Case {
    const char* file;
    int show;
    const char* parameters;
    const char* directory;
    int shownWith;
  };
  const Case cases[] = {
      {"/opt/tool/RUN.EXE", 5, "-x", "", 0},
      {"/opt/tool/run.exe", 5, "-x", "", 0},
      {"/data/old.ExE.d/readme.txt", 5, "", "/data", 0},  // ".EXE" inside a folder name
      {"/opt/tool/run.exe", 5, "", "", 1},                // nothing given: always 1
      {"http://www.quillmar.example/", 10, "", "", 1},
      {"/doc/notes.txt", 3, "a", "", 3},
  };
  for (const Case& c : cases) {
    // A fresh recorder for each case, so executed holds only this call and exactly one execution
    // is expected.
    RecordingShell shell;
    EXPECT_TRUE(ShellEx(shell, QString::fromUtf8(c.file), c.show, QString::fromUtf8(c.parameters),
                        QString::fromUtf8(c.directory), QStringLiteral("open")));
    ASSERT_EQ(shell.executed.size(), 1u);
    EXPECT_EQ(shell.executed[0].show, c.shownWith) << c.file;
    EXPECT_EQ(shell.executed[0].file, QString::fromUtf8(c.file));
    EXPECT_EQ(shell.executed[0].parameters, QString::fromUtf8(c.parameters));
    EXPECT_EQ(shell.executed[0].directory, QString::fromUtf8(c.directory));
    EXPECT_EQ(shell.executed[0].verb, QStringLiteral("open"));
  }
  // The shell's result decides what ShellEx returns: 33 and -1 are accepted, while 32 and 0 are
  // refused.
  for (auto [result, accepted] : {std::pair{33, true}, {32, false}, {0, false}, {-1, true}}) {
    RecordingShell shell;
    shell.executeResult = result;
    EXPECT_EQ(ShellEx(shell, QStringLiteral("x"), 1, QString(), QString(), QStringLiteral("open")), accepted)
        << result;
  }
}

TEST(SetTranslucent, AnAlphaOutsideAByteIsShownAndChangesNothing) {
  ScriptedDialogService dialogs;
  QWidget w;
  // An alpha of 300 does not fit a byte, so the call only shows the overflow message, with no
  // icon, and leaves the widget without a layered window.
  SetTranslucent(dialogs, &w, 0x070707, 300, 1);
  ASSERT_EQ(dialogs.shown().size(), 1u);
  EXPECT_EQ(dialogs.last().text, QStringLiteral("Overflow Source : modTranslucent"));
  EXPECT_EQ(dialogs.last().icon, MsgIcon::None);
  EXPECT_EQ(LayeredWindow::of(&w), nullptr);
  // A byte-sized alpha with flags 3 goes through with no new message, and the opacity becomes the
  // alpha over 255, about 0.59 here.
  SetTranslucent(dialogs, &w, 0x070707, 150, 3);  // with the alpha flag
  EXPECT_EQ(dialogs.shown().size(), 1u);
  EXPECT_DOUBLE_EQ(w.windowOpacity(), 150 / 255.0);
}

}  // namespace
}  // namespace zev
