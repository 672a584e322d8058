// The file-shredding run of the bin page: confirmation, writes, cancel, removal of
// the shredded items, "DELETE ALL", and adds that arrive while a run is going.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <thread>

#include "bin_fixture.h"
#include "controls/progress_bar.h"
#include "controls/twips.h"
#include "platform/native_path.h"
#include "support/files.h"

namespace zev::test {
namespace {

const QString kDone = QStringLiteral(
    "All files selected have been Shreded.  It is impossible to recover \r\nany of the previous data.");
const QString kProceed =
    QStringLiteral("Are you sure you wish to Shred this data?  There will be no chance of recovery.");

class BinRunTest : public BinPageTest {
 protected:
  BinRunTest() {
    page->modShred().drawName = [this] {
      ++names;
      return randomName();
    };
  }
  // A file, and a folder holding two files, one of them in a subfolder.
  void fillBin() {
    file = makeFile("single.dat", 5000);
    folder = makeDir("box");
    makeFile("box/small", 100);
    makeFile("box/sub/big", 9000);
    drop({file, folder});
    ASSERT_EQ(binPaths().size(), 2);
  }
  void setWrites(const char* t) { page->txtNo_file->setText(QString::fromLatin1(t)); }
  double windowHeight() const { return twips::height(&rt.window); }
  double pageHeight() const { return twips::height(page); }
  // Every listed file holds nothing but "0" lines for its recorded size.
  void expectOverwritten() const {
    const FlexGrid* all = page->fgFilesALL;
    for (int64_t r = 1; r <= all->rows() - 2; ++r) {
      QFile f(all->textMatrix(r, 3));
      ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << r;
      const QByteArray data = f.readAll();
      const qint64 lines = all->textMatrix(r, 4).toLongLong() / 4080 + 1;
      EXPECT_EQ(data.size(), lines * 4098) << r;
      EXPECT_EQ(data.left(4098), QByteArray(4096, '0') + "\r\n") << r;
      EXPECT_EQ(QFileInfo(all->textMatrix(r, 3)).fileName().size(), 101) << r;
    }
  }

  int names = 0;
  QString file, folder;
};

TEST_F(BinRunTest, RunAnsweredNoChangesNothing) {
  fillBin();
  const double height = windowHeight();
  page->cmdShred_file->click();
  ASSERT_EQ(rt.scripted.shown().size(), 1u);
  EXPECT_EQ(rt.scripted.last().text, kProceed);
  EXPECT_EQ(rt.scripted.last().title, QStringLiteral("Proceed?"));
  EXPECT_EQ(rt.scripted.last().buttons, MsgButtons::YesNo);
  EXPECT_EQ(rt.scripted.last().icon, MsgIcon::None);
  EXPECT_EQ(names, 0);
  EXPECT_EQ(binPaths(), (QStringList{file, folder}));
  EXPECT_EQ(QFile(file).size(), 5000);
  EXPECT_EQ(page->cmdShred_file->text(), QStringLiteral("Shred"));
  EXPECT_EQ(page->cmd_Show->text(), QStringLiteral(">"));
  EXPECT_EQ(windowHeight(), height);
  EXPECT_TRUE(rt.desktopBar.isHidden());
  EXPECT_FALSE(page->runGoing());
}

TEST_F(BinRunTest, ThreeWritesThenDeleteAll) {
  fillBin();
  setWrites("3");
  ASSERT_EQ(totalBytes(), QStringLiteral("42300"));
  ASSERT_EQ(totalFiles(), QStringLiteral("9"));
  rt.scripted.answer(MsgResult::Yes);

  // What the page shows while the writes run.
  bool busyShown = false;
  QString lastCount;
  rt.events().hook = [&] {
    if (!page->runGoing()) return;
    busyShown = busyShown ||
                (page->cmdShred_file->text() == QLatin1String("Cancel") && !page->cmdBack_file->isEnabled() &&
                 !page->fgFiles->isEnabled() && !page->cmd_DELall->isEnabled() && !rt.desktopBar.isHidden() &&
                 rt.window.windowTitle().startsWith(QLatin1String("Shredding: ")));
    lastCount = page->lblBytesFiles_file->text();
  };
  page->cmdShred_file->click();
  rt.events().hook = nullptr;

  EXPECT_TRUE(busyShown);
  EXPECT_EQ(lastCount, QStringLiteral("9"));
  // Three writes over three files, and the folder renamed after its group each time.
  EXPECT_EQ(names, 12);
  ASSERT_EQ(rt.scripted.shown().size(), 2u);
  EXPECT_EQ(rt.scripted.last().text, kDone);
  EXPECT_EQ(rt.scripted.last().icon, MsgIcon::Information);
  EXPECT_EQ(page->lblBytesFiles_file->text(), QStringLiteral("9"));
  EXPECT_EQ(page->lblBytes_file->text(), QStringLiteral("42300"));
  EXPECT_EQ(page->lblFreeFiles_file->text(), QStringLiteral("0"));
  EXPECT_EQ(page->lblFree_file->text(), QStringLiteral("0"));
  EXPECT_EQ(page->lblPercent_file->text(), QStringLiteral("100.00%"));
  EXPECT_EQ(page->cmdShred_file->text(), QStringLiteral("Shred"));
  EXPECT_TRUE(page->cmdBack_file->isEnabled());
  EXPECT_TRUE(page->fgFiles->isEnabled());
  EXPECT_TRUE(page->cmd_DELall->isEnabled());
  EXPECT_TRUE(rt.desktopBar.isHidden());
  EXPECT_EQ(rt.window.windowTitle(), QStringLiteral("ZEV Radazivi  v8.6.5"));
  // The viewing area was expanded and stays so.
  EXPECT_EQ(page->cmd_Show->text(), QStringLiteral("<"));
  EXPECT_EQ(pageHeight(), 10155);
  EXPECT_EQ(windowHeight(), 10630);

  // The items are still there under random names, overwritten.
  EXPECT_FALSE(QFileInfo::exists(file));
  EXPECT_FALSE(QFileInfo::exists(folder));
  ASSERT_EQ(flatPaths().size(), 3);
  expectOverwritten();
  const QString renamedFolder = page->fgFiles->textMatrix(2, 3);
  EXPECT_TRUE(QFileInfo(renamedFolder).isDir());
  EXPECT_EQ(QFileInfo(renamedFolder).fileName(), page->fgFiles->textMatrix(2, 1));

  // "DELETE ALL": everything goes, the window collapses, the button disables itself.
  page->cmd_DELall->click();
  EXPECT_FALSE(QFileInfo::exists(renamedFolder));
  EXPECT_TRUE(
      QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).isEmpty());
  EXPECT_EQ(page->fgFiles->rows(), 2);
  EXPECT_EQ(page->fgFilesALL->rows(), 2);
  expectTrailingRows();
  EXPECT_EQ(windowHeight(), 5715);
  EXPECT_FALSE(page->cmd_DELall->isEnabled());
  EXPECT_EQ(totalBytes(), QStringLiteral("0"));
  EXPECT_FALSE(page->cmdShred_file->isEnabled());
  EXPECT_EQ(rt.scripted.shown().size(), 2u);
}

TEST_F(BinRunTest, RemovalTickedDeletesEverythingAndCollapses) {
  fillBin();
  page->chk_RemFiles->setChecked(true);
  rt.scripted.answer(MsgResult::Yes);
  page->cmdShred_file->click();

  EXPECT_EQ(names, 4);
  ASSERT_EQ(rt.scripted.shown().size(), 2u);
  EXPECT_EQ(rt.scripted.last().text, kDone);
  EXPECT_TRUE(
      QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).isEmpty());
  EXPECT_EQ(page->fgFiles->rows(), 2);
  EXPECT_EQ(page->fgFilesALL->rows(), 2);
  EXPECT_EQ(windowHeight(), 5715);
  EXPECT_EQ(page->cmd_Show->text(), QStringLiteral(">"));
  EXPECT_FALSE(page->cmd_DELall->isEnabled());
  EXPECT_EQ(totalBytes(), QStringLiteral("0"));
  EXPECT_EQ(page->lblPercent_file->text(), QStringLiteral("100.00%"));
}

TEST_F(BinRunTest, CancelAcceptedInTheSecondWrite) {
  const QString first = makeFile("first", 100);
  const QString second = makeFile("second", 3 * 4080);  // four lines
  drop({first, second});
  page->chk_RemFiles->setChecked(true);  // a cancelled run never deletes
  setWrites("3");
  rt.scripted.answer(MsgResult::Yes);  // Proceed?
  rt.scripted.answer(MsgResult::Yes);  // CANCEL?

  // The first file of the second write is done: press the button, now "Cancel".
  bool pressed = false;
  QString secondAfterFirstWrite;
  rt.events().hook = [&] {
    if (page->lblBytesFiles_file->text() == QLatin1String("2") && secondAfterFirstWrite.isEmpty())
      secondAfterFirstWrite = page->fgFilesALL->textMatrix(2, 3);
    if (pressed || page->lblBytesFiles_file->text() != QLatin1String("3")) return;
    pressed = true;
    page->cmdShred_file->click();
  };
  page->cmdShred_file->click();
  rt.events().hook = nullptr;

  ASSERT_TRUE(pressed);
  ASSERT_EQ(rt.scripted.shown().size(), 3u);
  EXPECT_EQ(rt.scripted.shown()[1].text, QStringLiteral("Are you sure you wish to cancel?"));
  EXPECT_EQ(rt.scripted.shown()[1].title, QStringLiteral("CANCEL?"));
  EXPECT_EQ(rt.scripted.last().text, QStringLiteral("Operation Canceled!"));
  EXPECT_EQ(rt.scripted.last().icon, MsgIcon::Critical);
  // Write 1 renamed both files, write 2 only the first; write 3 never started.
  EXPECT_EQ(names, 3);
  EXPECT_EQ(page->lblBytesFiles_file->text(), QStringLiteral("3"));
  // The second file was cut in the middle: it keeps the name of the first write.
  EXPECT_EQ(page->fgFilesALL->textMatrix(2, 3), secondAfterFirstWrite);
  EXPECT_TRUE(QFileInfo::exists(secondAfterFirstWrite));
  EXPECT_EQ(flatPaths().size(), 2);  // nothing deleted
  EXPECT_EQ(page->cmdShred_file->text(), QStringLiteral("Shred"));
  EXPECT_TRUE(page->cmd_DELall->isEnabled());
  EXPECT_TRUE(page->cmdBack_file->isEnabled());
  EXPECT_TRUE(page->fgFiles->isEnabled());
  EXPECT_EQ(windowHeight(), 10630);
  EXPECT_FALSE(page->runGoing());
}

TEST_F(BinRunTest, CancelAnsweredNoLetsTheRunFinish) {
  drop({makeFile("one", 10), makeFile("two", 10)});
  setWrites("2");
  rt.scripted.answer(MsgResult::Yes);  // Proceed?; CANCEL? gets the default No
  bool pressed = false;
  rt.events().hook = [&] {
    if (pressed || page->lblBytesFiles_file->text() != QLatin1String("1")) return;
    pressed = true;
    page->ShredFilesFolders();
  };
  page->cmdShred_file->click();
  rt.events().hook = nullptr;
  ASSERT_EQ(rt.scripted.shown().size(), 3u);
  EXPECT_EQ(rt.scripted.shown()[1].title, QStringLiteral("CANCEL?"));
  EXPECT_EQ(rt.scripted.last().text, kDone);
  EXPECT_EQ(names, 4);
}

// While the run's own "CANCEL?" question is open in the middle of a large file, the pass
// holds that file's lease and stands still. Another program's open of the file (here a
// thread's: a process of its own cannot be started under the thread sanitizer) gets in while
// the question is still open; answered No, the run goes on, and the file, only read by the
// other program, reads back as written.
TEST_F(BinRunTest, AnotherProgramOpensTheFileWhileTheCancelQuestionIsOpen) {
  if (!leasesHere(root)) GTEST_SKIP() << "this file system grants no write lease";
  const QString big = makeFile("big", 1 << 20);
  drop({big});
  rt.scripted.answer(MsgResult::Yes);  // Proceed?; CANCEL? gets the default No
  bool asked = false;
  OpenWhileABoxIsOpen other;
  rt.scripted.onShow = [&](const ShownBox& box) {
    if (box.title == QLatin1String("CANCEL?")) other.inTheBox(nativePath(big));
  };
  rt.events().hook = [&] {
    if (asked || page->pbFile->value() < 1) return;
    asked = true;
    page->cmdShred_file->click();
  };
  page->cmdShred_file->click();
  rt.events().hook = nullptr;
  rt.scripted.onShow = nullptr;
  other.join();
  ASSERT_TRUE(asked);
  EXPECT_TRUE(other.leased) << "the pass held no lease on the file while the question was open";
  EXPECT_TRUE(other.openedInBox) << "the other program's open waited " << other.waitedMs << " ms";
  EXPECT_EQ(rt.scripted.last().text, kDone);
}

TEST_F(BinRunTest, BinOfEmptyFilesRunsWithABarOfOnePerWrite) {
  drop({makeFile("empty", 0)});
  setWrites("2");
  rt.scripted.answer(MsgResult::Yes);
  float max = 0;
  rt.events().hook = [&] {
    if (page->runGoing()) max = page->pbShred_file->max();
  };
  page->cmdShred_file->click();
  rt.events().hook = nullptr;
  EXPECT_EQ(max, 2.0f);
  EXPECT_EQ(page->lblTotal_file->text(), QStringLiteral("1"));
  EXPECT_EQ(rt.scripted.last().text, kDone);
  EXPECT_EQ(names, 2);
}

TEST_F(BinRunTest, AddsDuringARunAreHeldAndCarriedOutAfterwards) {
  const QString old = makeFile("old", 9000);
  drop({old});
  page->chk_RemFiles->setChecked(true);
  const QString n1 = makeFile("new1", 10, 'a');
  const QString n2 = makeFile("new2", 20, 'b');
  const QString n3 = makeDir("new3");
  makeFile("new3/in", 30, 'c');
  rt.scripted.answer(MsgResult::Yes);

  bool handedOver = false;
  size_t held = 0;
  QString countsAfterHandOver;
  rt.events().hook = [&] {
    if (!page->runGoing()) return;
    if (!handedOver) {
      handedOver = true;
      // A drop, the desktop window's road (each path, then the totals), the context menu.
      Q_EMIT page->fgFiles->OLEDragDrop(DropData({n1}));
      page->AddPathToBin(n2);
      page->TotalBytes();
      rt.g.gNumArgs = 1;
      page->ProcessCommandLine({QString(), n3});
      page->ClearBin();  // refused while the run goes
      held = page->heldRequests();
      EXPECT_EQ(binPaths(), QStringList{old});
      EXPECT_EQ(flatPaths().size(), 1);
      return;
    }
    if (countsAfterHandOver.isEmpty())
      countsAfterHandOver = page->lblFreeFiles_file->text() + QLatin1Char('/') + page->lblFree_file->text();
  };
  page->cmdShred_file->click();
  rt.events().hook = nullptr;

  EXPECT_EQ(held, 3u);
  // The run's counters were left alone by the totals asked for meanwhile.
  EXPECT_EQ(countsAfterHandOver, QStringLiteral("1/9000"));
  EXPECT_EQ(rt.scripted.shown().size(), 2u);
  EXPECT_EQ(rt.scripted.last().text, kDone);
  EXPECT_EQ(names, 1);
  // Only the old file was shredded and deleted; the held items are in the bin, untouched.
  EXPECT_FALSE(QFileInfo::exists(old));
  EXPECT_EQ(binPaths(), (QStringList{n1, n2, n3}));
  EXPECT_EQ(flatPaths(), (QStringList{n1, n2, n3 + QStringLiteral("/in")}));
  QFile f1(n1);
  ASSERT_TRUE(f1.open(QIODevice::ReadOnly));
  EXPECT_EQ(f1.readAll(), QByteArray(10, 'a'));
  EXPECT_EQ(QFile(n2).size(), 20);
  EXPECT_EQ(page->heldRequests(), 0u);
  EXPECT_EQ(totalBytes(), QStringLiteral("60"));
  EXPECT_EQ(totalFiles(), QStringLiteral("3"));
  EXPECT_EQ(page->lblPercent_file->text(), QStringLiteral("0.00%"));
  EXPECT_TRUE(page->cmdShred_file->isEnabled());
  expectTrailingRows();
}

}  // namespace
}  // namespace zev::test
