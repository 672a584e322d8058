// Splitting the command line.
#include <gtest/gtest.h>

#include "app/mod_command_line.h"
#include "platform/native_path.h"
#include "support/test_runtime.h"

namespace zev {
namespace {

// One row of the split table: the text, the maximum number of words, and the words expected after
// the empty slot 0.
struct Split {
  const char* name;
  QString text;
  int maxArgs;
  QStringList words;  // slots 1..gNumArgs
};

// Each row gets a fresh runtime with gNumArgs preset to 77, so matching the word count shows
// GetCommandLine always sets it, even to 0.
TEST(CommandLine, SplitTable) {
  // Twelve words split on blanks; with a maximum of 10 the expected list is the first ten pieces
  // of this same text.
  const QString twelve = QStringLiteral("w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12");
  const Split cases[] = {
      {"empty", QString(), 10, {}},
      {"blanks and tabs only", QStringLiteral(" \t \t  "), 10, {}},
      {"runs and ends", QStringLiteral("\t a  \t b\t"), 10, {QStringLiteral("a"), QStringLiteral("b")}},
      {"quoted path falls apart",
       QStringLiteral("\"/home/u/My Files/x.txt\" /hide"),
       10,
       {QStringLiteral("/home/u/My"), QStringLiteral("Files/x.txt"), QStringLiteral("/hide")}},
      {"quote inside a word joins",
       QStringLiteral("ab\"cd \"\"ef"),
       10,
       {QStringLiteral("abcd"), QStringLiteral("ef")}},
      {"only quotes", QStringLiteral("\"\" \""), 10, {}},
      {"other separators are characters", QStringLiteral("a,b;c\nd\re"), 10, {QStringLiteral("a,b;c\nd\re")}},
      {"case kept", QStringLiteral("/HIDE /Hide"), 10, {QStringLiteral("/HIDE"), QStringLiteral("/Hide")}},
      {"twelve words give ten", twelve, 10, twelve.split(QLatin1Char(' ')).mid(0, 10)},
      {"the last word that fits is whole",
       QStringLiteral("alpha beta gamma"),
       2,
       {QStringLiteral("alpha"), QStringLiteral("beta")}},
      {"maximum 0", QStringLiteral("a"), 0, {}},
  };
  for (const Split& c : cases) {
    SCOPED_TRACE(c.name);
    // A new runtime per row keeps the shown boxes and globals of one case from reaching the next.
    test::TestRuntime rt;
    rt.g.gNumArgs = 77;
    const ArgumentList list = GetCommandLine(rt, c.text, c.maxArgs);
    EXPECT_EQ(rt.g.gNumArgs, c.words.size());
    // The list always holds one more entry than the words, because slot 0 stays empty.
    ASSERT_EQ(list.size(), c.words.size() + 1);
    EXPECT_EQ(list[0], QString());
    EXPECT_EQ(list.mid(1), c.words);
    // No row of the table may show a box; only a negative maximum does.
    EXPECT_TRUE(rt.scripted.shown().empty());
  }
}

TEST(CommandLine, DefaultMaximumIsTen) {
  test::TestRuntime rt;
  // With no third argument, twelve words give gNumArgs 10, and the last entry is the tenth word,
  // "10".
  const ArgumentList list = GetCommandLine(rt, QStringLiteral("1 2 3 4 5 6 7 8 9 10 11 12"));
  EXPECT_EQ(rt.g.gNumArgs, 10);
  EXPECT_EQ(list.last(), QStringLiteral("10"));
}

TEST(CommandLine, ANegativeMaximumIsReportedAndGivesNoList) {
  test::TestRuntime rt;
  rt.g.gNumArgs = 3;
  // With -1 as the maximum the list is empty, gNumArgs keeps its 3, and a single box appears whose
  // text begins with 9 and CR LF.
  const ArgumentList list = GetCommandLine(rt, QStringLiteral("a b"), -1);
  EXPECT_TRUE(list.isEmpty());
  EXPECT_EQ(rt.g.gNumArgs, 3);
  ASSERT_EQ(rt.scripted.shown().size(), 1u);
  EXPECT_TRUE(rt.scripted.last().text.startsWith(QStringLiteral("9\r\n")));
}

TEST(CommandLine, ArgumentsAreJoinedByBlanksKeepingTheirBytes) {
  // argv[0] is the program name and is left out of the text; the last argument ends in the byte
  // 0xE9, which is not valid UTF-8 on its own.
  const char* argv[] = {"zev-radazivi", "/hide", "My Files", "caf\xe9"};
  const QString text = commandLineText(4, argv);
  // Only the first 16 characters are compared, because the last word's final byte is checked below
  // as bytes.
  EXPECT_EQ(text.left(16), QStringLiteral("/hide My Files c"));
  test::TestRuntime rt;
  const ArgumentList list = GetCommandLine(rt, text);
  // "My Files" splits on its blank, so the words are /hide, My, Files and the last one.
  EXPECT_EQ(rt.g.gNumArgs, 4);
  // nativePath must give back the exact byte the argument had.
  EXPECT_EQ(nativePath(list[4]), QByteArray("caf\xe9"));
  // With only the program name there is nothing to join, so the text is empty.
  EXPECT_EQ(commandLineText(1, argv), QString());
}

}  // namespace
}  // namespace zev
