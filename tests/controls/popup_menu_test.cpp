// The popup-menu component: numbering over the whole menu, updates by key, heights
// known before the first show, the measure/draw/highlight events, and choosing.
#include "controls/popup_menu.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QPainter>

#include "controls/image_list.h"

namespace zev {
namespace {

// Top: "One", a heading, "Sub" holding "Child" and "Off" (disabled), then "Two".
struct Menu {
  // Parent 0 puts an item on the top menu, and an item's returned number can be passed as the
  // parent of later items. The leading "-" makes "-Heading" count as a separator, though its text
  // keeps the dash (checked in the first test).
  Menu() {
    one = m.AppendMenuItem(QStringLiteral("One"), QString(), 0, 0, 1, false, true, QStringLiteral("one"));
    heading = m.AppendMenuItem(QStringLiteral("-Heading"), QString(), 0, 0, -1, false, true, QString());
    sub = m.AppendMenuItem(QStringLiteral("Sub"), QString(), 0, 0, -1, false, true, QStringLiteral("sub"));
    // Child and Off pass Sub's number as their parent, so they go into Sub's own QMenu. Child
    // carries tag -5 and Off is appended with its enabled flag false.
    child = m.AppendMenuItem(QStringLiteral("Child"), QString(), -5, sub, 0, false, true,
                             QStringLiteral("child"));
    off = m.AppendMenuItem(QStringLiteral("Off"), QString(), 0, sub, -1, false, false, QStringLiteral("off"));
    two = m.AppendMenuItem(QStringLiteral("Two"), QString(), 0, 0, -1, false, true, QStringLiteral("two"));
  }
  PopupMenu m;
  int one, heading, sub, child, off, two;
};

// Numbers run 1 to 6 in append order across both menus. They are not counted per menu, so Child is
// 4 even though it is the first item of Sub.
TEST(PopupMenu, ItemsAreNumberedInAppendOrderOverTheWholeMenu) {
  Menu t;
  EXPECT_EQ((std::vector<int>{t.one, t.heading, t.sub, t.child, t.off, t.two}),
            (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(t.m.MenuItemCount(), 6);
  // The top-level items are compared with item 1's parent rather than with a fixed value, so the
  // test holds whatever number stands for the top menu.
  for (int n : {t.one, t.heading, t.sub, t.two}) EXPECT_EQ(t.m.MenuItemParent(n), t.m.MenuItemParent(1)) << n;
  EXPECT_EQ(t.m.MenuItemParent(t.child), t.sub);
  EXPECT_EQ(t.m.MenuItemParent(t.off), t.sub);
  // Sub holds Child and Off, and the top menu holds One, the heading, Sub and Two: four actions,
  // because Sub's items are not counted there.
  EXPECT_EQ(t.m.menu(t.sub)->actions().size(), 2);
  EXPECT_EQ(t.m.menu()->actions().size(), 4);
  EXPECT_TRUE(t.m.MenuItemSeparator(t.heading));
  EXPECT_EQ(t.m.MenuItemText(t.heading), QStringLiteral("-Heading"));
  EXPECT_EQ(t.m.MenuItemTag(t.child), -5);
  EXPECT_EQ(t.m.MenuItemKey(t.child), QStringLiteral("child"));
  EXPECT_EQ(t.m.itemByKey(QStringLiteral("two")), t.two);
  // Key lookup is case-sensitive, and a key that matches nothing gives 0.
  EXPECT_EQ(t.m.itemByKey(QStringLiteral("Two")), 0) << "keys compare exactly";
}

TEST(PopupMenu, UpdateByKeyKeepsNumberPlaceParentKeyAndMarks) {
  Menu t;
  ImageList icons(QSize(16, 16));
  // Three pictures make index 2, used below, a valid image-list entry.
  for (int i = 0; i < 3; ++i) icons.add(QPixmap(16, 16));
  t.m.setMenuImageList(&icons);
  t.m.setMenuItemPainted(t.child, true);
  t.m.setMenuItemBold(t.child, true);
  // The action pointer is kept to show that an update changes the existing QAction in place,
  // leaving it at the same index of the same submenu.
  QAction* before = t.m.action(t.child);
  // Each std::nullopt argument leaves its property as it was. Here only the text, the icon index 2
  // and the enabled flag (false) change.
  EXPECT_TRUE(t.m.UpdateMenuItem(QStringLiteral("child"), QStringLiteral("Renamed"), std::nullopt,
                                 std::nullopt, 2, std::nullopt, false));
  EXPECT_EQ(t.m.itemByKey(QStringLiteral("child")), t.child);
  EXPECT_EQ(t.m.action(t.child), before);
  EXPECT_EQ(t.m.menu(t.sub)->actions().indexOf(before), 0);
  EXPECT_EQ(t.m.MenuItemParent(t.child), t.sub);
  EXPECT_EQ(t.m.MenuItemText(t.child), QStringLiteral("Renamed"));
  EXPECT_EQ(t.m.MenuItemIcon(t.child), 2);
  // The index is turned into a real icon on the action through the image list set above.
  EXPECT_FALSE(before->icon().isNull());
  EXPECT_FALSE(t.m.MenuItemEnabled(t.child));
  EXPECT_EQ(t.m.MenuItemTag(t.child), -5) << "an omitted argument changes nothing";
  // The painted and bold marks set before the update are still there afterwards.
  EXPECT_TRUE(t.m.MenuItemPainted(t.child));
  EXPECT_TRUE(t.m.MenuItemBold(t.child));
  // An unknown key changes nothing and reports false.
  EXPECT_FALSE(t.m.UpdateMenuItem(QStringLiteral("nobody"), QStringLiteral("x"), {}, {}, {}, {}, {}));
}

// Every item's height is read before the menu has ever been shown, and must equal the height Qt
// lays out once both menus are open.
TEST(PopupMenu, HeightsAreKnownBeforeTheFirstShowAndHold) {
  Menu t;
  std::vector<int> before;
  for (int n = 1; n <= t.m.MenuItemCount(); ++n) before.push_back(t.m.MenuItemHeight(n));
  for (int h : before) EXPECT_GT(h, 0);
  std::vector<int> shown;
  // The chooser runs while TrackMenu has the menu on screen. Highlighting Child opens Sub, so the
  // QMenu holding every item is visible when its geometry is read.
  t.m.chooser = [&](PopupMenu& m) {
    m.highlight(t.child);  // the submenu open too
    for (int n = 1; n <= m.MenuItemCount(); ++n) {
      QMenu* holder = m.menu(m.MenuItemParent(n));
      EXPECT_TRUE(holder->isVisible()) << n;
      shown.push_back(holder->actionGeometry(m.action(n)).height());
    }
  };
  t.m.TrackMenu(0, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(shown, before);
}

TEST(PopupMenu, OnlyPaintedItemsAreMeasuredAndDrawnThroughTheEvents) {
  Menu plain, owner;
  std::vector<int> measured, drawn, tops;
  for (int n : {owner.one, owner.heading, owner.sub, owner.two}) owner.m.setMenuItemPainted(n, true);
  // Adding 20 to the width is how the test tells measured items apart: painted One is 20 wider
  // than in the plain menu, while unpainted Child is the same width.
  owner.m.MeasureItem = [&](int n, int& w, int&) {
    measured.push_back(n);
    w += 20;
  };
  owner.m.DrawItem = [&](QPainter& dc, int n, int& l, int& t, int&, int& b, bool, bool, bool, bool& dflt) {
    drawn.push_back(n);
    tops.push_back(t);
    dc.fillRect(QRect(l, t, 5, b - t), Qt::red);
    l += 6;
    dflt = true;
  };
  EXPECT_EQ(owner.m.MenuItemWidth(owner.one), plain.m.MenuItemWidth(plain.one) + 20);
  EXPECT_EQ(owner.m.MenuItemWidth(owner.child), plain.m.MenuItemWidth(plain.child));
  QImage grabbed;
  owner.m.chooser = [&](PopupMenu& m) { grabbed = m.menu()->grab().toImage(); };
  owner.m.TrackMenu(0, 0, 0, 0, 0, 0, 0);
  for (int n : measured) EXPECT_TRUE(owner.m.MenuItemPainted(n)) << n;
  // An item can be drawn more than once, so duplicates are removed before the set of drawn numbers
  // is compared.
  std::sort(drawn.begin(), drawn.end());
  drawn.erase(std::unique(drawn.begin(), drawn.end()), drawn.end());
  EXPECT_EQ(drawn, (std::vector<int>{1, 2, 3, 6}));
  // The rectangles count from the first item's top left; each slice lies at its item.
  ASSERT_FALSE(tops.empty());
  // A top of 0 shows that rectangles are given relative to the first item's top-left corner, not
  // to the menu's own corner.
  EXPECT_EQ(*std::min_element(tops.begin(), tops.end()), 0);
  const QPoint origin = owner.m.menu()->actionGeometry(owner.m.action(1)).topLeft();
  for (int n : {owner.one, owner.two}) {
    const QRect r = owner.m.menu()->actionGeometry(owner.m.action(n));
    // Two pixels right of the origin falls inside the 5-pixel red strip that DrawItem fills at
    // each item's row.
    EXPECT_EQ(grabbed.pixelColor(origin.x() + 2, r.center().y()), QColor(Qt::red)) << n;
  }
}

TEST(PopupMenu, ChoosingAndHighlighting) {
  Menu t;
  std::vector<int> highlighted;
  t.m.ItemHighlight = [&](int& n, bool&, bool&) { highlighted.push_back(n); };
  struct Case {
    const char* name;
    int item;  // 0: dismissed
    int result;
  };
  // Only enabled, ordinary items return their number. A disabled item, a submenu head, a separator
  // and a dismissal all return 0.
  const Case cases[] = {
      {"top item", t.one, t.one}, {"submenu item", t.child, t.child}, {"disabled item", t.off, 0},
      {"submenu head", t.sub, 0}, {"separator", t.heading, 0},        {"dismissed", 0, 0},
  };
  for (const Case& c : cases) {
    t.m.chooser = [&](PopupMenu& m) {
      // An item of 0 makes the chooser do nothing, so the menu closes without a choice.
      if (c.item) m.choose(c.item);
    };
    EXPECT_EQ(t.m.TrackMenu(0, 0, 0, 0, 0, 0, 0), c.result) << c.name;
    EXPECT_FALSE(t.m.menu()->isVisible()) << c.name;
  }
  // Highlighting 1 and then 4 reports 1, 3, 4: Sub (3) is highlighted on the way into Child, and
  // no item is reported twice.
  highlighted.clear();
  t.m.chooser = [](PopupMenu& m) {
    m.highlight(1);
    m.highlight(4);
  };
  t.m.TrackMenu(0, 0, 0, 0, 0, 0, 0);
  // The submenu's head is highlighted on the way to its item; each item once.
  EXPECT_EQ(highlighted, (std::vector<int>{1, 3, 4}));
}

}  // namespace
}  // namespace zev
