// The drop window's popup menu: its 18 items, the side bar beside the top level,
// every key's action, the highlight text, the bin items after the totals, and the
// hidden menu form.
#include <QAction>
#include <QMenu>

#include "app/frm_about.h"
#include "controls/image_list.h"
#include "controls/picture_box.h"
#include "controls/progress_bar.h"
#include "controls/twips.h"
#include "desktop/desktop_fixture.h"
#include "engine/mod_shred.h"

namespace zev {
namespace {

using test::DesktopTest;

// The web items' keys are all built from this build-time server address, so the expected URLs
// below follow whatever the build sets.
const QString kServer = QStringLiteral(ZEV_WEB_SERVER);
// Items 14, 15 and 16 share this one key, so choosing any of them opens the same page.
const QString kSoftware = kServer + QStringLiteral("/index2.php?page=software.php");

// Menu items are numbered from 1, so item n is checked against rows[n - 1]; the separator flag is
// not listed but derived from whether the caption starts with '-'.
TEST_F(DesktopTest, TheEighteenItems) {
  // Parent is 0 for a top-level item and 9 for those under the "On the Web" head; in this table
  // only the top-level rows are painted, and the web links carry tag -32768.
  struct Row {
    QString caption, key;
    int parent, icon;
    bool enabled;
    int tag;
    bool bold, painted;
  };
  const Row rows[] = {
      {"ZEV Radazivi", "Name", 0, 51, true, 0, true, true},
      {"-Options", "", 0, -1, true, 0, false, true},
      {"Open Radazivi Window", "Open", 0, 50, true, 0, false, true},
      {"Radazivi is Empty", "Empty", 0, 48, false, 0, false, true},
      {"Nothing to Shred", "Shred", 0, 46, false, 0, false, true},
      {"-Help", "", 0, -1, true, 0, false, true},
      {"Contact Us", "Contact", 0, 52, true, 0, false, true},
      {"About...", "About", 0, 47, true, 0, false, true},
      {"On the Web", "Web", 0, 49, true, 0, false, true},
      {"Quillmar, Inc.", kServer + "/", 9, 51, true, -32768, true, false},
      {"-", "", 9, -1, true, 0, false, false},
      {"Our Home Page", kServer + "/index2.php?page=home.php", 9, 49, true, -32768, false, false},
      {"-View Our Software", "", 9, -1, true, 0, false, false},
      {"ZEV Radazivi", kSoftware, 9, 49, true, -32768, false, false},
      {ZEV_MAKER_PRODUCT_2, kSoftware, 9, 49, true, -32768, false, false},
      {ZEV_MAKER_PRODUCT_3, kSoftware, 9, 49, true, -32768, false, false},
      {"-", "", 0, -1, true, 0, false, true},
      {"&Close", "Close", 0, -1, true, 0, false, true},
  };
  PopupMenu& m = menu();
  // The count is checked first so that the loop never reads past the 18 rows.
  ASSERT_EQ(m.MenuItemCount(), 18);
  for (int n = 1; n <= 18; ++n) {
    const Row& r = rows[n - 1];
    SCOPED_TRACE(n);
    EXPECT_EQ(m.MenuItemText(n), r.caption);
    EXPECT_EQ(m.MenuItemKey(n), r.key);
    EXPECT_EQ(m.MenuItemParent(n), r.parent);
    EXPECT_EQ(m.MenuItemIcon(n), r.icon);
    EXPECT_EQ(m.MenuItemEnabled(n), r.enabled);
    EXPECT_EQ(m.MenuItemTag(n), r.tag);
    EXPECT_EQ(m.MenuItemBold(n), r.bold);
    EXPECT_EQ(m.MenuItemPainted(n), r.painted);
    EXPECT_EQ(m.MenuItemSeparator(n), r.caption.startsWith(QLatin1Char('-')));
  }
  // The menu is owned by the drop window, not by the form that builds it.
  EXPECT_EQ(m.ownerWindow(), &drop());
  // The pictures the menu and the side bar use are there.
  for (int i : {44, 46, 47, 48, 49, 50, 51, 52}) EXPECT_FALSE(icq().ilsIcons16->image(i).isNull()) << i;
}

// The bar's height is the sum of the heights of the items whose parent is 0, so submenu items must
// not add to it.
TEST_F(DesktopTest, TheSideBarStandsBesideTheTopLevelItemsOnly) {
  PopupMenu& m = menu();
  int sum = 0;
  for (int n = 1; n <= 18; ++n)
    if (m.MenuItemParent(n) == 0) sum += m.MenuItemHeight(n);
  // The twips height is the pixel sum times twips per pixel; with 15 twips per pixel and 200
  // pixels of items that is 3000.
  EXPECT_EQ(twips::height(icq().picSideBar), double(twips::perPixelY()) * sum);
  EXPECT_EQ(icq().picSideBar->height(), sum);
  // Measuring item 3 below gives 100 + 17 + 1 = 118, which is where this bar width comes from.
  EXPECT_EQ(twips::toPxXInt(twips::width(icq().picSideBar)), 17);
  // Wider by the bar and one pixel: the top level only.
  for (int n : {3, 12}) {
    // A made-up size is passed in by reference, and only its width may change.
    int w = 100, h = 20;
    icq().m_cMenu_MeasureItem(n, w, h);
    // Item 3 is top level and widens by 18, while item 12 sits under item 9 and keeps 100; neither
    // height changes.
    EXPECT_EQ(w, n == 3 ? 118 : 100) << n;
    EXPECT_EQ(h, 20);
  }
  // On screen the slices join into the bar: each item's left edge is the bar's row.
  QImage shown;
  // The grab is taken inside the scripted user because the menu closes as soon as that user
  // returns.
  popup([&](PopupMenu& pm) { shown = pm.menu()->grab().toImage(); });
  const QImage& bar = icq().picSideBar->image();
  // Item 1's top left is the bar's row 0; every pixel sampled below is offset from it.
  const QPoint origin = m.menu()->actionGeometry(m.action(1)).topLeft();
  const QRect last = m.menu()->actionGeometry(m.action(18));
  // The top-level items stand edge to edge with no gaps, so item 18's bottom lies exactly the
  // bar's height below item 1's top.
  EXPECT_EQ(last.bottom() + 1 - origin.y(), sum);
  // Every third row is sampled at x = 4 and must match the bar's own pixel, which shows each item
  // paints its slice of the bar.
  for (int y = 0; y < sum; y += 3) {
    ASSERT_EQ(shown.pixelColor(origin.x() + 4, origin.y() + y), bar.pixelColor(4, y)) << y;
  }
  // Gradient: black at the bottom towards white at the top.
  EXPECT_EQ(bar.pixelColor(0, sum - 1), QColor(Qt::black));
  // The top is near white rather than pure white, so only the red channel is bounded.
  EXPECT_GT(bar.pixelColor(0, 0).red(), 200);
}

TEST_F(DesktopTest, DismissingOrChoosingTheTitleOrTheSubmenuHeadDoesNothing) {
  FrmMain& m = ctx.frmMain();
  ctx.unloadMain();
  // n = 0 dismisses without choosing, 1 is the bold title and 9 is the submenu head; none may open
  // anything, show a box or start the exit.
  for (int n : {0, 1, 9}) {
    popup([n](PopupMenu& pm) {
      if (n) pm.choose(n);
    });
    EXPECT_TRUE(app.dialogs.shown().empty()) << n;
    EXPECT_TRUE(app.shell.executed.empty()) << n;
    EXPECT_FALSE(m.isVisible()) << n;
    EXPECT_FALSE(ctx.frmAboutLoaded()) << n;
    EXPECT_FALSE(ctx.g.gExiting) << n;
  }
}

// A top-level item shows its caption, and a web link shows "Visit <caption> (<key>)".
TEST_F(DesktopTest, InfoFollowsTheHighlightAndEmptiesAfterEveryPopup) {
  QStringList seen;
  popup([&](PopupMenu& pm) {
    pm.highlight(3);
    seen << icq().lblInfo->text();
    pm.highlight(10);
    seen << icq().lblInfo->text();
    pm.highlight(16);
    seen << icq().lblInfo->text();
  });  // dismissed
  EXPECT_EQ(seen, (QStringList{QStringLiteral("Open Radazivi Window"),
                               QStringLiteral("Visit Quillmar, Inc. (") + kServer + QStringLiteral("/)"),
                               QStringLiteral("Visit " ZEV_MAKER_PRODUCT_3 " (") + kSoftware + ")"}));
  // The menu was dismissed without a choice and the text is still cleared.
  EXPECT_EQ(icq().lblInfo->text(), QString());
  // Item 7, Contact, goes to the shell; the text is cleared after a choice as well.
  popup([](PopupMenu& pm) { pm.choose(7); });
  EXPECT_EQ(icq().lblInfo->text(), QString());
}

TEST_F(DesktopTest, WebItemsOpenTheirOwnKeysAndContactTheMailLink) {
  // Each popup chooses one item, so the shell records its requests in this order, with Contact
  // last.
  for (int n : {10, 12, 14, 15, 16, 7}) popup([n](PopupMenu& pm) { pm.choose(n); });
  const QStringList expected{
      kServer + "/", kServer + "/index2.php?page=home.php",
      kSoftware,     kSoftware,
      kSoftware,     QStringLiteral("mailto:" ZEV_SUPPORT_ADDRESS "?subject=General Question")};
  // The sizes must agree before indexing, so that the loop stays within expected.
  ASSERT_EQ(app.shell.executed.size(), size_t(expected.size()));
  for (size_t i = 0; i < app.shell.executed.size(); ++i) {
    const ShellRequest& r = app.shell.executed[i];
    EXPECT_EQ(r.file, expected[int(i)]);
    EXPECT_EQ(r.verb, QStringLiteral("open"));
    EXPECT_EQ(r.show, 1) << "no parameters: a normal window";
    EXPECT_TRUE(r.parameters.isEmpty());
    EXPECT_TRUE(r.directory.isEmpty());
  }
  EXPECT_TRUE(app.dialogs.shown().empty());
}

// unloadMain leaves the main window minimised, so Open must both show it and restore it.
TEST_F(DesktopTest, OpenAndAbout) {
  FrmMain& m = ctx.frmMain();
  ctx.unloadMain();  // minimised and hidden behind the drop window
  choose(QStringLiteral("Open"));
  EXPECT_TRUE(m.isVisible());
  EXPECT_FALSE(m.isMinimized());
  choose(QStringLiteral("About"));
  ASSERT_TRUE(ctx.frmAboutLoaded());
  EXPECT_TRUE(ctx.frmAbout().isVisible());
}

TEST_F(DesktopTest, EmptyClearsTheBinOnlyOnYes) {
  bin().AddPathToBin(makeFile(QStringLiteral("a"), 10));
  // The totals are what enable "Empty"; without this call the item would stay disabled.
  bin().TotalBytes();
  // Yes comes last so that the bin still holds the file during the No and Cancel rounds.
  for (MsgResult answer : {MsgResult::No, MsgResult::Cancel, MsgResult::Yes}) {
    app.dialogs.answer(answer);
    choose(QStringLiteral("Empty"));
    const ShownBox& box = app.dialogs.last();
    EXPECT_EQ(box.text,
              QStringLiteral("This will clear the contents of the Radazivi Bin.  It will not Shred any "
                             "data.\r\n\r\nProceed?"));
    EXPECT_EQ(box.title, QStringLiteral("Clear Radazivi?"));
    EXPECT_EQ(box.buttons, MsgButtons::YesNoCancel);
    EXPECT_EQ(box.icon, MsgIcon::None);
    EXPECT_EQ(binPaths().size(), answer == MsgResult::Yes ? 0 : 1) << int(answer);
  }
  EXPECT_EQ(menu().MenuItemText(4), QStringLiteral("Radazivi is Empty"));
  EXPECT_FALSE(menu().MenuItemEnabled(4));
}

TEST_F(DesktopTest, ShredStartsTheRunWithTheMainWindowHiddenOrAsItIs) {
  const QString file = makeFile(QStringLiteral("a"), 10);
  FrmMain& m = ctx.frmMain();
  bin().AddPathToBin(file);
  bin().TotalBytes();
  struct Seen {
    bool visible, minimised;
  } atConfirm{};
  // The window's state is recorded at the moment the confirmation box appears, not after the run.
  app.dialogs.onShow = [&](const ShownBox& box) {
    if (box.title == QLatin1String("Proceed?")) atConfirm = {m.isVisible(), m.isMinimized()};
  };
  // Minimised (on the desktop): restored, shown and hidden, then the run asks.
  ctx.unloadMain();
  choose(QStringLiteral("Shred"));
  ASSERT_EQ(app.dialogs.shown().size(), 1u);
  EXPECT_EQ(app.dialogs.last().title, QStringLiteral("Proceed?"));
  // From the minimised state the window is restored and then hidden before the question is asked.
  EXPECT_FALSE(atConfirm.visible);
  EXPECT_FALSE(atConfirm.minimised);
  // Normal and shown: the run asks at once, the window as it is.
  m.show();
  choose(QStringLiteral("Shred"));
  ASSERT_EQ(app.dialogs.shown().size(), 2u);
  EXPECT_TRUE(atConfirm.visible);
  EXPECT_FALSE(atConfirm.minimised);
  // No answer was scripted for the second question, and the file is still in the bin afterwards.
  EXPECT_EQ(binPaths(), (QStringList{file})) << "answered No: nothing shredded";
}

TEST_F(DesktopTest, WhileTheBinIsBusyThePopupNeitherClearsNorStartsAnotherRun) {
  const QString a = makeFile(QStringLiteral("a"), 3000), late = makeFile(QStringLiteral("late"), 5);
  // An interval of 0 makes the run yield to events as often as it can, so the hook below gets a
  // chance to run mid-run; the 3000-byte file keeps the run going across several yields.
  bin().modShred().lineYield().setInterval(0);
  bin().AddPathToBin(a);
  bin().TotalBytes();
  bool acted = false, emptyOffered = true, emptyBack = false;
  // The hook runs on event processing, and acts only once and only while a run is going.
  ctx.events().hook = [&] {
    if (acted || !bin().runGoing()) return;
    acted = true;
    // A drop during the run is held back and joins the bin after the run ends.
    drop().imgShredder_OLEDragDrop(DropData({late}));
    EXPECT_EQ(binPaths(), (QStringList{a})) << "held until the run has ended";
    popup([&](PopupMenu& pm) {
      // "Empty" is disabled while busy, so choosing it shows no box; the count of 0 below confirms
      // this.
      emptyOffered = pm.MenuItemEnabled(4);
      pm.choose(4);
    });
    emptyBack = menu().MenuItemEnabled(4);
    // Choosing Shred during a run asks "CANCEL?" instead of starting a second run.
    app.dialogs.answer(MsgResult::No);  // "CANCEL?": the run goes on
    choose(QStringLiteral("Shred"));
  };
  app.dialogs.answer(MsgResult::Yes);  // "Proceed?"
  choose(QStringLiteral("Shred"));
  // The hook is cleared so that later event processing does not capture dead references.
  ctx.events().hook = nullptr;
  ASSERT_TRUE(acted);
  EXPECT_FALSE(emptyOffered) << "\"Empty\" is disabled while the bin is busy";
  EXPECT_TRUE(emptyBack) << "and offered again after the menu";
  std::vector<QString> titles;
  for (const ShownBox& b : app.dialogs.shown()) titles.push_back(b.title);
  EXPECT_EQ(std::count(titles.begin(), titles.end(), QStringLiteral("Proceed?")), 1) << "no second run";
  EXPECT_EQ(std::count(titles.begin(), titles.end(), QStringLiteral("CANCEL?")), 1);
  EXPECT_EQ(std::count(titles.begin(), titles.end(), QStringLiteral("Clear Radazivi?")), 0);
  EXPECT_EQ(binPaths().size(), 2) << "the shredded item and the held drop";
  EXPECT_EQ(binPaths().last(), late);
}

TEST_F(DesktopTest, TheTotalsRewriteTheBinItemsThePictureAndTheHiddenMenu) {
  FrmShredderMenu& hidden = ctx.frmShredderMenu();
  EXPECT_EQ(hidden.zevShredder->title(), QStringLiteral("Radazivi Menu"));
  QStringList captions;
  // The hidden menu's items are keyed by sparse indexes; 15 is not one of them.
  for (int i : {0, 5, 10, 20, 30, 40, 50}) captions << hidden.zevShred(i)->text();
  EXPECT_EQ(captions, (QStringList{"ZEV Radazivi", "Open ZEV Radazivi", "-", "Empty Radazivi", "-",
                                   "ZEV Radazivi Online", "Exit ZEV Radazivi"}));
  EXPECT_TRUE(hidden.zevShred(10)->isSeparator());
  EXPECT_EQ(hidden.zevShred(15), nullptr);
  EXPECT_FALSE(hidden.zevShred(20)->isEnabled()) << "before the first totals";

  // Gathers items 4 and 5, the hidden item 20, and whether the drop picture is the full one, by
  // comparing pixmap cache keys.
  auto state = [&] {
    PopupMenu& m = menu();
    return std::make_tuple(m.MenuItemText(4), m.MenuItemEnabled(4), m.MenuItemIcon(4), m.MenuItemText(5),
                           m.MenuItemEnabled(5), m.MenuItemIcon(5), hidden.zevShred(20)->isEnabled(),
                           drop().imgShredder->pixmap().cacheKey() == drop().imgFull->pixmap().cacheKey());
  };
  const auto empty = std::make_tuple(QStringLiteral("Radazivi is Empty"), false, 48,
                                     QStringLiteral("Nothing to Shred"), false, 46, false, false);
  // Only the texts and enabled flags change; the icons stay 48 and 46.
  const auto full = std::make_tuple(QStringLiteral("Empty Radazivi"), true, 48,
                                    QStringLiteral("Start Shredding!!"), true, 46, true, true);
  bin().TotalBytes();
  EXPECT_EQ(state(), empty);
  bin().AddPathToBin(makeFile(QStringLiteral("a"), 1));
  bin().TotalBytes();
  EXPECT_EQ(state(), full);
  bin().TotalBytes();
  EXPECT_EQ(state(), full) << "a second time changes nothing";
  // The items keep their places, parents, keys and their side bar.
  EXPECT_EQ(menu().itemByKey(QStringLiteral("Empty")), 4);
  // Item 5 is still the fifth action of the menu, so the rewrite changed it in place rather than
  // adding it again.
  EXPECT_EQ(menu().menu()->actions().indexOf(menu().action(5)), 4);
  EXPECT_EQ(menu().MenuItemParent(5), 0);
  EXPECT_TRUE(menu().MenuItemPainted(4));
  EXPECT_TRUE(menu().MenuItemPainted(5));
  bin().ClearBin();
  EXPECT_EQ(state(), empty);

  // show() is called on both forms and neither becomes visible.
  hidden.show();
  EXPECT_FALSE(hidden.isVisible()) << "the hidden menu form is never shown";
  icq().show();
  EXPECT_FALSE(icq().isVisible());
}

}  // namespace
}  // namespace zev
