// "Send to ZEV Radazivi": the chosen paths go through the companion and the hand-over
// socket into the running program's bin, which shows its bin page.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocalSocket>
#include <QRadioButton>
#include <QTemporaryDir>
#include <cstdio>

#include "controls/flex_grid.h"
#include "desktop/frm_context_menu.h"
#include "desktop/handover_fixture.h"
#include "desktop/mod_get_targets.h"
#include "engine/recursive_search.h"
#include "freespace/free_space_page.h"
#include "platform/shell_menu.h"
#include "support/sanitized.h"
#include "support/scoped_env.h"

namespace zev {
namespace {

using test::binPaths;
using test::makeFile;
using test::runCompanion;
using test::TestApp;

struct Start {
  const char* name;
  QString commandLine;
  bool hideMain;       // desktop mode: the main window is hidden
  bool freeSpaceOpen;  // the free-space page is on screen when the paths arrive
};

TEST(HandOver, CompanionAddsThePathsInOrderAndShowsTheBinPage) {
  const Start cases[] = {
      {"start page", QString(), false, false},
      {"desktop mode, main window hidden", QStringLiteral("/hide"), true, false},
      {"free-space page open", QString(), false, true},
  };
  for (const Start& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp app;
    app.ctx.setCommandLine(c.commandLine);
    app.ctx.frmSplash();
    app.ctx.unloadSplash();
    FrmMain& main = app.ctx.frmMain();
    ASSERT_TRUE(app.dialogs.shown().empty()) << app.dialogs.last().text.toStdString();
    ASSERT_TRUE(app.ctx.frmContextMenu().ContextMenu()->listening());
    if (c.hideMain) main.hide();
    if (c.freeSpaceOpen) {
      main.optSpace->setChecked(true);
      main.cmdNext1_Click();
    }
    const bool mainShown = main.isVisible();

    QTemporaryDir tmp;
    const QString a = makeFile(tmp, QStringLiteral("a.txt"), 100);
    const QString b = makeFile(tmp, QStringLiteral("My Files/b c.txt"), 200);
    const QString dir = tmp.filePath(QStringLiteral("folder"));
    makeFile(tmp, QStringLiteral("folder/inner"), 300);
    const test::Run r = runCompanion({b, a, dir});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();

    EXPECT_EQ(binPaths(*main.bin()), (QStringList{b, a, dir}));
    EXPECT_EQ(main.bin()->lblTotal_file->text(), QStringLiteral("600"));
    EXPECT_FALSE(main.picPage[1]->isHidden());
    EXPECT_TRUE(main.picPage[0]->isHidden());
    EXPECT_EQ(main.picPage[2]->isHidden(), !c.freeSpaceOpen) << "the free-space page keeps its state";
    EXPECT_EQ(main.isVisible(), mainShown) << "the window is neither shown nor hidden by a hand-over";
    EXPECT_TRUE(app.dialogs.shown().empty());
    if (c.hideMain) {
      main.show();
      EXPECT_TRUE(main.picPage[1]->isVisible());
      EXPECT_FALSE(main.picPage[0]->isVisible());
    }
  }
}

// The entry as the main window's load registers it, and the three files it writes
// for the file managers, letter for letter.
TEST(HandOver, TheEntryAsRegisteredAndAsWritten) {
  TestApp app;
  app.ctx.frmSplash();
  ShellMenu* menu = app.ctx.frmContextMenu().ContextMenu();
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->MenuEntries().count(), 1);
  const ShellMenuEntry& entry = *menu->MenuEntries().item(0);
  const QString dir = QCoreApplication::applicationDirPath();
  EXPECT_EQ(entry.Caption(), QStringLiteral("Send to ZEV Radazivi"));
  EXPECT_EQ(entry.EntryKey(), QVariant(QStringLiteral("shred")));
  EXPECT_EQ(entry.EntryBitmapPath(), dir + QStringLiteral("/ShellIcon.bmp"));
  EXPECT_TRUE(menu->MenuEnabled());

  const QString companion = dir + QStringLiteral("/zev-radazivi-send");
  ASSERT_FALSE(companion.contains(QLatin1Char('\''))) << "the texts below quote it plainly";
  const QString share = QDir::homePath() + QStringLiteral("/.local/share");
  const struct {
    QString path;
    QString text;
  } files[] = {
      {share + QStringLiteral("/nautilus/scripts/Send to ZEV Radazivi"),
       QStringLiteral("#!/bin/sh\n"
                      "# Written by ZEV Radazivi: hands the selected files over to its bin.\n"
                      "# The names come as they stand in the folder: made absolute here.\n"
                      "for f do\n"
                      "  case $f in\n"
                      "  /*) ;;\n"
                      "  *) f=${PWD%/}/$f ;;\n"
                      "  esac\n"
                      "  set -- \"$@\" \"$f\"\n"
                      "  shift\n"
                      "done\n"
                      "exec '%1' \"$@\"\n")
           .arg(companion)},
      {share + QStringLiteral("/kio/servicemenus/zev-radazivi-send.desktop"),
       QStringLiteral("[Desktop Entry]\n"
                      "Type=Service\n"
                      "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
                      "MimeType=all/all;\n"
                      "Actions=zevRadaziviSend;\n"
                      "\n"
                      "[Desktop Action zevRadaziviSend]\n"
                      "Name=Send to ZEV Radazivi\n"
                      "Icon=%1/ShellIcon.bmp\n"
                      "Exec=\"%2\" %F\n")
           .arg(dir, companion)},
      {share + QStringLiteral("/nemo/actions/zev-radazivi-send.nemo_action"),
       QStringLiteral("[Nemo Action]\n"
                      "Active=true\n"
                      "Name=Send to ZEV Radazivi\n"
                      "Comment=Send to ZEV Radazivi\n"
                      "Exec='%1' %F\n"
                      "Icon-Name=%2/ShellIcon.bmp\n"
                      "Selection=notnone\n"
                      "Extensions=any;\n"
                      "Quote=double\n")
           .arg(companion, dir)},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.path.toStdString());
    QFile file(f.path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), f.text);
  }
}

// Names that Qt would take for its own options are paths like any other, given bare
// in their folder (as GNOME Files gives them) or through the GNOME Files script.
TEST(HandOver, NamesThatLookLikeOptionsArePaths) {
  const QStringList names{QStringLiteral("-qmljsdebugger=port:1234"),
                          QStringLiteral("-qmljsdebugger"),
                          QStringLiteral("x"),
                          QStringLiteral("-platform"),
                          QStringLiteral("offscreen"),
                          QStringLiteral("--"),
                          QStringLiteral("-")};
  const QString script =
      QDir::homePath() + QStringLiteral("/.local/share/nautilus/scripts/Send to ZEV Radazivi");
  for (const QString& program : {QStringLiteral(ZEV_SEND_PROGRAM), script}) {
    SCOPED_TRACE(program.toStdString());
    TestApp app;
    app.ctx.frmSplash();
    QTemporaryDir tmp;
    QStringList files;
    for (const QString& n : names) files << makeFile(tmp, QStringLiteral("in/") + n);
    const test::Run r = test::runServing(program, names, tmp.filePath(QStringLiteral("in")));
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(binPaths(*app.ctx.frmMain().bin()), files);
  }
}

TEST(HandOver, RelativePathsAreTakenInTheCurrentFolder) {
  TestApp app;
  app.ctx.frmSplash();
  QTemporaryDir tmp;
  const QString a = makeFile(tmp, QStringLiteral("sub/x y"));
  const test::Run r = runCompanion({QStringLiteral("x y")}, tmp.filePath(QStringLiteral("sub")));
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_EQ(binPaths(*app.ctx.frmMain().bin()), QStringList{a});
}

// A ";" in a name would make it arrive as other paths, and the program removes double
// quotes: either could put files into the bin that the user never chose.
TEST(HandOver, APathWithASemicolonOrAQuoteIsRefusedAndTheOthersAreSent) {
  TestApp app;
  app.ctx.frmSplash();
  QTemporaryDir tmp;
  const QString a = makeFile(tmp, QStringLiteral("a"));
  const QString victim = makeFile(tmp, QStringLiteral("b"));
  makeFile(tmp, QStringLiteral("x;"));
  const QString semicolon = tmp.filePath(QStringLiteral("x;")) + victim;  // would give ".../x" and the victim
  const QString quote = makeFile(tmp, QStringLiteral("\"b"));             // would give the victim
  const test::Run r = runCompanion({a, semicolon, quote});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_TRUE(r.err.contains("its name contains \";\": " + QFile::encodeName(semicolon)))
      << r.err.toStdString();
  EXPECT_TRUE(r.err.contains("its name contains a double quote: " + QFile::encodeName(quote)))
      << r.err.toStdString();
  EXPECT_EQ(binPaths(*app.ctx.frmMain().bin()), QStringList{a});

  const test::Run none = runCompanion({semicolon});
  EXPECT_NE(none.exitCode, 0);
  EXPECT_TRUE(none.err.contains("nothing sent"));
  EXPECT_EQ(binPaths(*app.ctx.frmMain().bin()), QStringList{a});
}

// A request straight to the socket (not through the companion, which sends absolute
// paths): a path holding a NUL byte would stand for the part before it, and a relative one
// would be taken in the program's folder. Each is refused with a message; the others of
// the request are added.
TEST(HandOver, APathWithANulByteOrARelativePathIsRefusedWithAMessage) {
  TestApp app;
  app.ctx.frmSplash();
  QTemporaryDir tmp;
  const QString good = makeFile(tmp, QStringLiteral("good"));
  const QString dir = tmp.filePath(QStringLiteral("dir"));
  makeFile(tmp, QStringLiteral("dir/in"));
  const QByteArray nul = QFile::encodeName(dir) + QByteArray("\0/../../etc", 11);
  const QByteArray targets = QFile::encodeName(good) + ';' + nul + ";.;in";
  QLocalSocket s;
  s.connectToServer(app.ctx.frmContextMenu().ContextMenu()->places().socketName);
  ASSERT_TRUE(s.waitForConnected(3000));
  s.write("targets " + QByteArray::number(targets.size()) + '\n' + targets);
  QElapsedTimer clock;
  clock.start();
  while (!s.canReadLine() && s.state() == QLocalSocket::ConnectedState && clock.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(s.readLine(), QByteArray("ok\n"));

  EXPECT_EQ(binPaths(*app.ctx.frmMain().bin()), QStringList{good});
  ASSERT_EQ(app.dialogs.shown().size(), 3u);
  const QString shownNul = dir + QChar(0xFFFD) + QStringLiteral("/../../etc");
  EXPECT_EQ(app.dialogs.shown()[0].text,
            QStringLiteral("Can not ADD this file or folder.\r\n\r\n") + shownNul +
                QStringLiteral("\r\n\r\nIts path holds a NUL byte, which no path can; it was not added."));
  for (const int i : {1, 2})
    EXPECT_TRUE(app.dialogs.shown()[size_t(i)].text.endsWith(
        QStringLiteral("\r\n\r\nIts path is not absolute (it does not begin with \"/\"); it was not added.")))
        << app.dialogs.shown()[size_t(i)].text.toStdString();
  EXPECT_TRUE(app.dialogs.shown()[1].text.contains(QStringLiteral("\r\n.\r\n")));
  EXPECT_TRUE(app.dialogs.shown()[2].text.contains(QStringLiteral("\r\nin\r\n")));
}

TEST(HandOver, OnlyTheFirst999PathsAreSentAndTheUserIsTold) {
  ShellMenuPlaces places = ShellMenuPlaces::defaults();
  places.dataHome = QDir::homePath() + QStringLiteral("/.local/share");
  ShellMenu menu(places);
  menu.MenuEntries().AddEntry(QStringLiteral("Send to ZEV Radazivi"));
  menu.setMenuEnabled(true);
  QStringList got;
  QObject::connect(&menu, &ShellMenu::Click,
                   [&](ShellMenuEntry*, const QString&, const QString&, const QString& t) { got << t; });
  QStringList args;
  for (int i = 1; i <= 1000; ++i) args << QStringLiteral("/d/f%1").arg(i);
  const test::Run r = runCompanion(args);
  EXPECT_NE(r.exitCode, 0) << "not every path was sent";
  EXPECT_TRUE(r.err.contains("only the first 999 of 1000 paths were sent")) << r.err.toStdString();
  ASSERT_EQ(got.size(), 1);
  EXPECT_EQ(got[0], args.mid(0, 999).join(QLatin1Char(';')));
}

TEST(HandOver, AHandOverWhileTheBinIsBusyIsHeldAndCarriedOutInOrder) {
  TestApp app;
  app.ctx.frmSplash();
  BinPage& bin = *app.ctx.frmMain().bin();
  bin.modRecursiveSearch().fileYield().setInterval(0);
  QTemporaryDir tmp;
  const QString slow = tmp.filePath(QStringLiteral("slow"));
  makeFile(tmp, QStringLiteral("slow/1"));
  makeFile(tmp, QStringLiteral("slow/2"));
  const QString first = makeFile(tmp, QStringLiteral("first"));
  const QString second = makeFile(tmp, QStringLiteral("second"));

  size_t heldDuringAdd = 0;
  QStringList binDuringAdd;
  bool arrived = false;
  app.ctx.events().hook = [&] {
    if (arrived || !bin.txtAddFile->isVisibleTo(&bin)) return;
    arrived = true;
    // Two hand-overs arrive while the folder is being listed.
    EXPECT_EQ(runCompanion({first}).exitCode, 0);
    EXPECT_EQ(runCompanion({second}).exitCode, 0);
    heldDuringAdd = bin.heldRequests();
    binDuringAdd = binPaths(bin);
  };
  bin.AddPathToBin(slow);
  app.ctx.events().hook = nullptr;

  EXPECT_EQ(heldDuringAdd, 2u);
  EXPECT_TRUE(binDuringAdd.isEmpty());
  EXPECT_EQ(binPaths(bin), (QStringList{slow, first, second}));
  EXPECT_EQ(bin.heldRequests(), 0u);
}

// The handler never hands an empty list on: a split that failed after counting shows
// its failure, and neither the bin nor the pages change.
TEST(HandOver, AFailedSplitAddsNothingAndSwitchesNoPage) {
  TestApp app;
  app.ctx.frmSplash();
  FrmMain& main = app.ctx.frmMain();
  FrmContextMenu& menu = app.ctx.frmContextMenu();
  menu.getTargets = [](Runtime& rt, const QVariant&) {
    rt.g.gNumArgs = 2;
    rt.dialogs().msgBox(QStringLiteral("7\r\nOut of memory\r\nmodGetTargets"), MsgButtons::OK, MsgIcon::None);
    return ArgumentList{};
  };
  menu.ContextMenu_Click(nullptr, QString(), QString(), QStringLiteral("/a;/b"));
  EXPECT_TRUE(binPaths(*main.bin()).isEmpty());
  EXPECT_FALSE(main.picPage[0]->isHidden());
  EXPECT_TRUE(main.picPage[1]->isHidden());
  EXPECT_EQ(app.dialogs.shown().size(), 1u);

  // An empty target list: nothing at all.
  menu.getTargets = GetTargets;
  menu.ContextMenu_Click(nullptr, QString(), QString(), QStringLiteral(";\"\";"));
  EXPECT_TRUE(main.picPage[1]->isHidden());
  EXPECT_EQ(app.dialogs.shown().size(), 1u);
}

// A value of this process's /proc status (VmRSS, VmHWM), in KiB.
qint64 statusKiB(const QByteArray& key) {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith(key + ':')) return line.mid(key.size() + 1).trimmed().split(' ').first().toLongLong();
  return -1;
}

// One request of 100,000 "/" names "/" in the most wasteful spelling: it is refused (the
// system would refuse it too) before any row carries it, and the program's memory stays
// within a few MB of the request's size. Measured in a process of its own (this test
// program run again), whose memory holds nothing of other tests.
TEST(HandOverMemory, ARequestOf100000SlashesStaysWithinAFewMB) {
#ifdef ZEV_SANITIZED
  GTEST_SKIP() << "the sanitizers keep freed memory of their own; measured in the plain build";
#endif
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("ZEV_HANDOVER_MEMORY_CHILD"), QStringLiteral("1"));
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=HandOverMemoryChild.*")});
  ASSERT_TRUE(child.waitForFinished(120000));
  const QByteArray out = child.readAll();
  EXPECT_EQ(child.exitCode(), 0) << out.constData();
  ASSERT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.constData();
  const qsizetype at = out.indexOf("grew by ");
  ASSERT_GE(at, 0) << out.constData();
  const qint64 grewKiB = out.mid(at + 8, out.indexOf(' ', at + 8) - at - 8).toLongLong();
  std::printf("the program's memory grew by %lld KiB\n", static_cast<long long>(grewKiB));
  EXPECT_LT(grewKiB, 8 * 1024);
}

TEST(HandOverMemoryChild, TakesTheRequestAndReportsItsGrowth) {
  if (qEnvironmentVariableIsEmpty("ZEV_HANDOVER_MEMORY_CHILD"))
    GTEST_SKIP() << "runs only as the child of HandOverMemory";
  TestApp app;
  app.ctx.frmSplash();
  BinPage& bin = *app.ctx.frmMain().bin();
  const qint64 before = statusKiB("VmRSS");
  const test::Run r = runCompanion({QString(100000, QLatin1Char('/'))});
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  EXPECT_TRUE(binPaths(bin).isEmpty());
  EXPECT_EQ(bin.fgFilesALL->rows(), 2);
  ASSERT_EQ(app.dialogs.shown().size(), 1u);
  EXPECT_TRUE(app.dialogs.last().text.contains(QStringLiteral("longer than the system allows")));
  std::printf("grew by %lld KiB\n", static_cast<long long>(statusKiB("VmHWM") - before));
}

// Without a private folder for the socket the entry cannot be set up: the main
// window's load says so and goes on.
TEST(HandOver, AComponentThatCannotBeCreatedIsReportedAndTheLoadGoesOn) {
  QTemporaryDir tmp;
  test::ScopedEnv env;
  const QString loose = tmp.filePath(QStringLiteral("loose"));
  QDir().mkpath(loose + QStringLiteral("/.cache/zev-radazivi"));
  QFile::setPermissions(loose + QStringLiteral("/.cache/zev-radazivi"), QFileDevice::Permissions(0x7755));
  env.set("HOME", QFile::encodeName(loose));
  env.set("XDG_RUNTIME_DIR", QFile::encodeName(loose));
  TestApp app(test::uniqueServerName());
  app.ctx.frmSplash();
  ASSERT_TRUE(app.ctx.frmMainLoaded());
  EXPECT_TRUE(app.ctx.frmMain().isVisible());
  ASSERT_EQ(app.dialogs.shown().size(), 1u);
  EXPECT_TRUE(app.dialogs.last().text.startsWith(QStringLiteral("429\r\n")))
      << app.dialogs.last().text.toStdString();
  EXPECT_TRUE(app.dialogs.last().text.endsWith(QStringLiteral("\r\nShellMenu")));
}

}  // namespace
}  // namespace zev
