// The popup menu's "&Close" chosen on the desktop while a run or a wipe writes: it asks
// the run's own question first. No keeps the run going to its end with every window;
// Yes stops the run at its next check, and only once the run has unwound are the
// windows unloaded in the menu's order and the program ended.
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/run_state.h"
#include "controls/progress_bar.h"
#include "desktop/desktop_fixture.h"
#include "engine/mod_shred.h"
#include "freespace/free_space_page.h"
#include "support/loop_mount.h"

namespace zev {
namespace {

const QString kCancelQuestion = QStringLiteral("Are you sure you wish to cancel?");

class CloseDuringRun : public test::DesktopTest {
 protected:
  CloseDuringRun() {
    // The program's end: what was still going then.
    ctx.quitApplication = [this] {
      ++app.quits;
      runGoingAtQuit = runGoing(ctx);
      if (atQuit) atQuit();
    };
  }

  // Fills the bin with one file of 1 MiB (about 260 lines a pass).
  QPushButton* shredRun(const char* writes) {
    bin().modShred().lineYield().setInterval(0);
    bin().AddPathToBin(makeFile(QStringLiteral("secret"), 1 << 20));
    bin().TotalBytes();
    bin().txtNo_file->setText(QString::fromLatin1(writes));
    return bin().cmdShred_file;
  }

  // `start` starts the run from the main window; once `writing` holds at a yield, the
  // user goes to the desktop and, at a later yield, chooses "&Close" from the drop window's
  // popup, answering "CANCEL?" with `answer`.
  void closeDuringRun(QPushButton* start, const std::function<bool()>& writing, MsgResult answer) {
    // Every window's unload, in order.
    const std::pair<QObject*, const char*> windows[] = {{&ctx.frmMain(), "frmMain"},
                                                        {&ctx.frmShredder(), "frmShredder"},
                                                        {&ctx.frmShredderMenu(), "frmShredderMenu"},
                                                        {&ctx.frmICQStyle(), "frmICQStyle"}};
    for (const auto& [w, name] : windows)
      QObject::connect(w, &QObject::destroyed, [this, name = name] { gone << QString::fromLatin1(name); });
    ctx.frmMain().show();
    app.dialogs.answer(MsgResult::Yes);  // Proceed?
    app.dialogs.answer(answer);          // CANCEL?
    bool nested = false;
    ctx.events().hook = [&] {
      if (nested || !runGoing(ctx)) return;
      checkEveryWindowStays();
      if (closed || !writing()) return;
      nested = true;
      if (!onDesktop) {
        ctx.unloadMain();  // to the desktop; the run goes on
        onDesktop = true;
      } else {
        closed = true;
        bytesAtAnswer = bin().lblBytes_file->text();
        lineAtAnswer = bin().pbFile->value();
        choose(QStringLiteral("Close"));
        checkEveryWindowStays();
      }
      nested = false;
    };
    start->click();
    ctx.events().hook = nullptr;
    for (const ShownBox& b : app.dialogs.shown()) boxes << b.text;
  }

  // While the run goes on, nothing of the exit order may be carried out.
  void checkEveryWindowStays() {
    const bool stays = !ctx.g.gExiting && app.quits == 0 && gone.isEmpty() && ctx.frmMainLoaded() &&
                       ctx.frmShredderLoaded() && (!onDesktop || ctx.frmShredder().isVisible()) &&
                       ctx.frmShredderMenuLoaded() && ctx.frmICQStyleLoaded();
    if (stays) return;
    windowsGoneDuringRun = true;
    ctx.g.gCancel = true;  // the failure shows at once, not after every write
  }

  // After a Yes: the run has unwound before the program ends, in "&Close"'s order.
  void expectEndedAfterTheRun() {
    ASSERT_TRUE(closed);
    EXPECT_FALSE(windowsGoneDuringRun) << "the exit order was carried out while the run wrote";
    EXPECT_EQ(app.dialogs.shown()[1].title, QStringLiteral("CANCEL?"));
    ASSERT_EQ(boxes.size(), 3) << boxes.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(boxes[1], kCancelQuestion);
    EXPECT_EQ(boxes[2], QStringLiteral("Operation Canceled!"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.quits > 0; }, 5000)) << "the program did not end";
    test::flushDeletes();
    EXPECT_EQ(app.quits, 1);
    EXPECT_FALSE(runGoingAtQuit);
    EXPECT_TRUE(ctx.g.gExiting);
    EXPECT_FALSE(ctx.anyWindowLoaded());
    EXPECT_EQ(gone, (QStringList{"frmMain", "frmShredder", "frmShredderMenu", "frmICQStyle"}));
  }

  QStringList gone;
  QStringList boxes;
  bool onDesktop = false;
  bool closed = false;
  bool windowsGoneDuringRun = false;
  bool runGoingAtQuit = true;
  std::function<void()> atQuit;
  QString bytesAtAnswer;
  float lineAtAnswer = -1;
};

TEST_F(CloseDuringRun, NoKeepsTheRunGoingToItsEndWithEveryWindow) {
  closeDuringRun(
      shredRun("4"), [&] { return bin().lblBytes_file->text() != QLatin1String("0"); }, MsgResult::No);
  ASSERT_TRUE(closed);
  EXPECT_FALSE(windowsGoneDuringRun);
  ASSERT_EQ(boxes.size(), 3) << boxes.join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(boxes[1], kCancelQuestion);
  EXPECT_EQ(app.dialogs.shown()[1].title, QStringLiteral("CANCEL?"));
  EXPECT_EQ(boxes[2], QStringLiteral("All files selected have been Shreded.  It is impossible to recover "
                                     "\r\nany of the previous data."))
      << "the run went on to its normal end";
  EXPECT_EQ(bin().lblBytes_file->text(), QString::number(4 << 20));
  // Nothing waits to end the program later either.
  QTest::qWait(50);
  test::flushDeletes();
  EXPECT_FALSE(ctx.exitPending());
  EXPECT_FALSE(ctx.g.gExiting);
  EXPECT_EQ(app.quits, 0);
  EXPECT_TRUE(gone.isEmpty());
  EXPECT_TRUE(drop().isVisible());
  EXPECT_TRUE(ctx.frmMainLoaded());
}

TEST_F(CloseDuringRun, YesStopsTheShredAtItsNextCheckAndEndsOnlyAfterIt) {
  // Chosen within a pass, after the first one.
  closeDuringRun(
      shredRun("10000"),
      [&] { return bin().lblBytes_file->text() != QLatin1String("0") && bin().pbFile->value() >= 10; },
      MsgResult::Yes);
  ASSERT_TRUE(ctx.frmMainLoaded()) << "the main window went while the run wrote";
  // The line being written was the last: no further line, no further pass.
  EXPECT_EQ(bin().lblBytes_file->text(), bytesAtAnswer);
  EXPECT_LE(bin().pbFile->value(), lineAtAnswer + 1);
  expectEndedAfterTheRun();
}

// The drive list is read when the main window loads: the file system is mounted first.
class CloseDuringWipe : public CloseDuringRun {
 protected:
  test::LoopMount mount{QStringLiteral("ext4"), 64};
};

TEST_F(CloseDuringWipe, YesStopsTheWipeAndItsFilesAreGoneBeforeTheProgramEnds) {
  if (!mount.ok()) GTEST_SKIP() << "needs a loop-mounted file system: " << mount.reason().toStdString();
  FreeSpacePage* fs = ctx.frmMain().freeSpace();
  for (int64_t r = 1; r < fs->fgDrives->rows(); ++r)
    if (fs->fgDrives->textMatrix(r, 7) == mount.mountPoint()) fs->fgDrives->setRow(r);
  ASSERT_EQ(fs->fgDrives->textMatrix(fs->fgDrives->row(), 7), mount.mountPoint());
  fs->txtNo->setText(QStringLiteral("10000"));
  const QString temp = mount.mountPoint() + QStringLiteral("/Temp");
  auto wipeFiles = [&] { return QDir(temp).entryList(QDir::Files | QDir::Hidden | QDir::System); };
  QStringList filesAtAnswer;
  QStringList filesAtQuit{QStringLiteral("(not ended)")};
  atQuit = [&] { filesAtQuit = wipeFiles(); };
  closeDuringRun(
      fs->cmdShred,
      [&] {
        if (!fs->wipeFileOpen()) return false;
        filesAtAnswer = wipeFiles();
        return true;
      },
      MsgResult::Yes);
  ASSERT_TRUE(ctx.frmMainLoaded()) << "the main window went while the wipe wrote";
  EXPECT_FALSE(filesAtAnswer.isEmpty());
  EXPECT_FALSE(fs->wipeFileOpen());
  expectEndedAfterTheRun();
  EXPECT_TRUE(filesAtQuit.isEmpty()) << filesAtQuit.join(QLatin1Char(' ')).toStdString();
}

}  // namespace
}  // namespace zev
