#pragma once
// The engine over a temporary folder, shown through the fake view; lines yield at
// every line. The runtime has no windows: the engine must never ask for one.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <cstdlib>

#include "engine/mod_shred.h"
#include "engine_test_util.h"
#include "fake_shred_view.h"
#include "platform/dialogs.h"
#include "platform/runtime.h"

namespace zev::test {

// The end message of a run that did everything.
inline const QString kCompleted = QStringLiteral(
    "All files selected have been Shreded.  It is impossible to recover \r\nany of the previous data.");

// A runtime with no windows at all: the engine has none to ask for.
class EngineRuntime : public Runtime {
 public:
  EngineRuntime() : Runtime(scripted) {}
  ScriptedDialogService scripted;
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp.isValid());
    shred.lineYield().setInterval(0);
  }
  QString at(const QString& rel) const { return tmp.path() + QLatin1Char('/') + rel; }
  // Writes a file (and the folders above it) below the temporary folder.
  QString make(const QString& rel, const QByteArray& bytes) {
    const QString p = at(rel);
    EXPECT_TRUE(QDir().mkpath(p.left(p.lastIndexOf(QLatin1Char('/')))));
    EXPECT_TRUE(writeBytes(p, bytes)) << rel.toStdString();
    return p;
  }
  QString mkdir(const QString& rel) {
    const QString p = at(rel);
    EXPECT_TRUE(QDir().mkpath(p));
    return p;
  }
  // The entries left in the temporary folder.
  QStringList left() const {
    return QDir(tmp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden | QDir::System);
  }
  // A whole run as the page drives it: the writes, the deletion when ticked and not
  // cancelled, the end.
  void run(int writes, bool remove) {
    view.remove = remove;
    rt.g.gCancel = false;
    shred.BeginRun();
    for (int i = 0; i < writes && !rt.g.gCancel; ++i) shred.ShredPass();
    if (remove && !rt.g.gCancel) shred.DeleteShreddedItems();
    shred.FinishShred();
  }
  const std::vector<ShownBox>& shown() const { return rt.scripted.shown(); }
  // The page is told the deletion stopped, and the run does not claim to be done.
  void expectDeletionStopped() const {
    ASSERT_TRUE(view.finished.has_value());
    EXPECT_TRUE(view.finished->deletionStopped);
    EXPECT_FALSE(view.finished->removed);
    EXPECT_FALSE(view.finished->everythingDone);
    ASSERT_FALSE(shown().empty());
    EXPECT_EQ(rt.scripted.last().icon, MsgIcon::Critical);
    EXPECT_NE(rt.scripted.last().text, kCompleted);
  }

  QTemporaryDir tmp;
  EngineRuntime rt;
  FakeShredView view;
  ModShred shred{rt, view};
};

}  // namespace zev::test
