#pragma once
// The popup-menu component: an owner-drawn popup menu over QMenu (so keyboard
// handling, submenus and accessibility come with it). Items are numbered from 1 in
// the order they are appended, over the whole menu, submenus included; each has a
// caption (one that begins with "-" is a separator, the rest of it a heading), a key,
// a tag (item data), an icon from the menu's image list, a parent (0: top level) and
// marks. Painted items are measured and drawn through the MeasureItem and DrawItem
// events; ItemHighlight follows the highlighted item.
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QMenu;
class QPainter;
class QWidget;

namespace zev {

class ImageList;
class PopupMenuStyle;
class ItemMenu;

class PopupMenu : public QObject {
  Q_OBJECT
 public:
  explicit PopupMenu(QObject* parent = nullptr);
  ~PopupMenu() override;

  // The window the menu is shown for; TrackMenu's positions are in its twips.
  void setOwnerWindow(QWidget* owner);
  QWidget* ownerWindow() const { return owner_; }
  // The image list that the items' icon indices refer to (not owned).
  void setMenuImageList(const ImageList* list) { images_ = list; }

  // Appends an item at the end of its (sub)menu; returns its number. A parent that
  // is not an item appends at the top level.
  int AppendMenuItem(const QString& caption, const QString& helpText, int itemData, int parent, int iconIndex,
                     bool checked, bool enabled, const QString& key);
  // Gives the item found by its key the arguments that are not omitted; number,
  // place, parent, key and marks stay. False when no item has the key.
  bool UpdateMenuItem(const QString& key, std::optional<QString> caption, std::optional<QString> helpText,
                      std::optional<int> itemData, std::optional<int> iconIndex, std::optional<bool> checked,
                      std::optional<bool> enabled);

  int MenuItemCount() const;
  // The item's (sub)menu: the number of the item that holds it, 0 for the top level.
  int MenuItemParent(int n) const;
  // The height in pixels at which the item is shown; known as soon as it is appended.
  int MenuItemHeight(int n) const;
  // The width in pixels at which the item is shown (its menu's item width).
  int MenuItemWidth(int n) const;
  int MenuItemTag(int n) const;
  QString MenuItemKey(int n) const;
  QString MenuItemText(int n) const;
  int MenuItemIcon(int n) const;
  bool MenuItemEnabled(int n) const;
  bool MenuItemSeparator(int n) const;
  bool MenuItemPainted(int n) const;
  void setMenuItemPainted(int n, bool painted);
  bool MenuItemBold(int n) const;
  void setMenuItemBold(int n, bool bold);
  // The number of the item with this key; 0 when none.
  int itemByKey(const QString& key) const;

  // Shows the menu and waits until the user chooses an item or dismisses it. The
  // menu opens with a corner at (x1, y1) of the owner window (twips): right of and
  // below it where it fits on the screen, else left of or above it, so it does not
  // cover what it was opened on. The other values (the area beside the owner's
  // picture) and the flags are not needed for that. Returns the chosen item's
  // number, 0 when nothing was chosen.
  int TrackMenu(int x1, int y1, int x2, int y2, int x3, int y3, int flags);

  // Events. MeasureItem: before a painted item is shown, with the size proposed (the
  // handler may change it). DrawItem: the painter, the item, its rectangle (pixels,
  // the top-level menu's first item at 0,0; the handler may move the edges), its
  // state; when doDefault is true on return the item itself is drawn in what is
  // left of the rectangle. ItemHighlight: the highlighted item.
  std::function<void(int n, int& width, int& height)> MeasureItem;
  std::function<void(QPainter& dc, int n, int& left, int& top, int& right, int& bottom, bool selected,
                     bool checked, bool disabled, bool& doDefault)>
      DrawItem;
  std::function<void(int& n, bool& enabled, bool& separator)> ItemHighlight;

  // Stands in for the user in tests: with a chooser set, TrackMenu opens the menu
  // without waiting, calls the chooser, which acts on the open menu like a user (for
  // instance with highlight() and choose()), and closes the menu after it.
  std::function<void(PopupMenu&)> chooser;
  // What a user does with the keyboard on the open menu: highlights item n (opening
  // the submenus on the way), or highlights it and presses Return, which chooses it
  // when it can be chosen (not a separator, a disabled item or a submenu head).
  void highlight(int n);
  void choose(int n);

  // The menu widget of the top level (parent 0) or of an item's submenu; nullptr
  // when that item holds no submenu.
  QMenu* menu(int parent = 0) const;
  QAction* action(int n) const;

 private:
  friend class PopupMenuStyle;
  struct Item;
  const Item* item(int n) const;
  Item* item(int n);
  int numberOf(const QAction* a) const;
  ItemMenu* menuFor(int parent);
  void setAttributes(Item& it, const std::optional<QString>& caption, const std::optional<QString>& helpText,
                     std::optional<int> itemData, std::optional<int> iconIndex, std::optional<bool> checked,
                     std::optional<bool> enabled);
  // The item's menu sizes its items anew (a mark that changes the measuring changed).
  void remeasure(const Item& it);
  std::vector<QMenu*> allMenus() const;
  void watchHighlight(QMenu* m);

  std::unique_ptr<PopupMenuStyle> style_;
  std::unique_ptr<ItemMenu> top_;
  std::vector<Item> items_;
  QPointer<QWidget> owner_;
  const ImageList* images_ = nullptr;
};

}  // namespace zev
