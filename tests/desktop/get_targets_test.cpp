// Splitting the file manager's target list.
#include <gtest/gtest.h>

#include <QWidget>

#include "desktop/mod_get_targets.h"
#include "support/test_runtime.h"

namespace zev {
namespace {

// Tests GetTargets, which splits a semicolon-separated target string into an ArgumentList whose
// slot 0 is empty and whose slots 1..gNumArgs hold the paths, and which sets rt.g.gNumArgs to that
// count. A table checks separators, quotes and blanks; other tests check that at most 999 paths
// are kept without a message, and that a non-text value gives an empty list and a message.
struct Split {
  const char* name;
  QString targets;
  QStringList paths;  // slots 1..gNumArgs
};

// Joins "/d/f<i>" for each i from `from` to `to` with ";"; for example, 1 and 3 give
// "/d/f1;/d/f2;/d/f3".
QString numbered(int from, int to) {
  QStringList l;
  for (int i = from; i <= to; ++i) l << QStringLiteral("/d/f%1").arg(i);
  return l.join(QLatin1Char(';'));
}

TEST(GetTargets, SplitTable) {
  const Split cases[] = {
      {"empty", QString(), {}},
      {"only separators and quotes", QStringLiteral(";;\"\";"), {}},
      {"two paths, a blank inside the second",
       QStringLiteral("/home/u/a.txt;/home/u/My Files/b.txt"),
       {QStringLiteral("/home/u/a.txt"), QStringLiteral("/home/u/My Files/b.txt")}},
      {"leading, trailing and doubled separators", QStringLiteral(";;/x/one;;"), {QStringLiteral("/x/one")}},
      {"quoted paths", QStringLiteral("\"/a b/c\";\"/d\""), {QStringLiteral("/a b/c"), QStringLiteral("/d")}},
      {"a quote inside a path joins its sides", QStringLiteral("/a\"b/c"), {QStringLiteral("/ab/c")}},
      {"blanks and tabs stay", QStringLiteral(" /a\t; "), {QStringLiteral(" /a\t"), QStringLiteral(" ")}},
  };
  for (const Split& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestRuntime rt;
    // Starts at 77, so the check below shows that GetTargets overwrites the count rather than
    // leaving it.
    rt.g.gNumArgs = 77;
    const ArgumentList list = GetTargets(rt, c.targets);
    EXPECT_EQ(rt.g.gNumArgs, c.paths.size());
    ASSERT_EQ(list.size(), c.paths.size() + 1);
    EXPECT_EQ(list[0], QString());
    EXPECT_EQ(list.mid(1), c.paths);
    EXPECT_TRUE(rt.scripted.shown().empty());
  }
}

TEST(GetTargets, KeepsTheFirst999PathsSilently) {
  test::TestRuntime rt;
  // 1001 paths in all; the check on list[999] shows the kept paths are never cut short.
  const ArgumentList list = GetTargets(rt, numbered(1, 1000) + QStringLiteral(";/more"));
  EXPECT_EQ(rt.g.gNumArgs, 999);
  ASSERT_EQ(list.size(), 1000);
  EXPECT_EQ(list[999], QStringLiteral("/d/f999")) << "the last path taken is whole";
  EXPECT_TRUE(rt.scripted.shown().empty());
}

TEST(GetTargets, TargetsThatAreNotTextAreReported) {
  test::TestRuntime rt;
  // A nonzero count beforehand; the failed split still returns an empty list.
  rt.g.gNumArgs = 3;
  QWidget w;
  const ArgumentList list = GetTargets(rt, QVariant::fromValue(&w));
  EXPECT_TRUE(list.isEmpty());
  ASSERT_EQ(rt.scripted.shown().size(), 1u);
  EXPECT_TRUE(rt.scripted.last().text.startsWith(QStringLiteral("13\r\nType mismatch\r\nmodGetTargets")))
      << rt.scripted.last().text.toStdString();
}

}  // namespace
}  // namespace zev
