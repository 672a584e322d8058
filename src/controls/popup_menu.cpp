/*
 * Builds an owner-drawn popup menu from QMenu widgets and QActions, keeping one Item per action in
 * items_; number n is items_[n-1]. Every menu shares one PopupMenuStyle. ItemMenu records which
 * action is being styled, and the style maps that action back to an item number, so MeasureItem
 * and DrawItem can be called for painted items. Submenus are created when the first child is
 * appended and are owned by the top menu. TrackMenu either blocks in exec() or, with a chooser
 * set, opens the menu and lets the chooser act on it through highlight() and choose().
 */
#include "controls/popup_menu.h"

#include <QAction>
#include <QActionEvent>
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QProxyStyle>
#include <QScreen>
#include <QStyleOptionMenuItem>

#include "controls/image_list.h"
#include "controls/twips.h"

namespace zev {

// The state the API keeps beside each QAction; caption holds the caption as given, including a
// leading "-".
struct PopupMenu::Item {
  QAction* action = nullptr;
  ItemMenu* container = nullptr;  // the (sub)menu that shows the item
  // The number of the item whose submenu holds this one; 0 means the top level.
  int parent = 0;
  int tag = 0;
  // Index into the image list; -1 means no icon.
  int icon = -1;
  QString key;
  QString caption;
  bool painted = false;
  bool bold = false;
};

// A menu widget that tells its style which item it is asking about: every size and
// every drawing of an item follows its initStyleOption.
class ItemMenu : public QMenu {
 public:
  explicit ItemMenu(QWidget* parent = nullptr) : QMenu(parent) {}
  const QAction* styled() const { return styled_; }
  // Where the first item stands: the origin of the coordinates DrawItem gets.
  QPoint itemOrigin() const {
    const QList<QAction*> list = actions();
    return list.isEmpty() ? QPoint() : actionGeometry(list.first()).topLeft();
  }

 protected:
  // QMenu calls this right before asking the style to size or draw an action, so styled_ always
  // names the action that the style call is about.
  void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override {
    QMenu::initStyleOption(option, action);
    styled_ = action;
  }

 private:
  // It is mutable because initStyleOption is const.
  mutable const QAction* styled_ = nullptr;
};

// Sizes and draws the items: headings of separators, then the painted items through
// the owner's MeasureItem and DrawItem.
class PopupMenuStyle : public QProxyStyle {
 public:
  explicit PopupMenuStyle(PopupMenu& owner) : owner_(owner) {}

  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget) const override {
    QSize s = QProxyStyle::sizeFromContents(type, option, size, widget);
    const auto* mo = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    // An item number of 0 means the option is not a menu item of one of these menus, so the base
    // style's answer is kept.
    const int n = type == CT_MenuItem && mo ? itemOf(widget) : 0;
    if (!n) return s;
    if (isHeading(*mo)) {
      // Gives a heading room for one text line plus 4 pixels; with a font height of 13 that is at
      // least 17.
      s.setHeight(std::max(s.height(), mo->fontMetrics.height() + 4));
      s.setWidth(std::max(s.width(), mo->fontMetrics.horizontalAdvance(mo->text) + 2 * kMargin));
    }
    // The handler gets the size the style has already worked out and may change both width and
    // height.
    if (owner_.item(n)->painted && owner_.MeasureItem) {
      int w = s.width(), h = s.height();
      owner_.MeasureItem(n, w, h);
      s = QSize(w, h);
    }
    return s;
  }

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    const auto* mo = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    const int n = element == CE_MenuItem && mo ? itemOf(widget) : 0;
    if (!n) return QProxyStyle::drawControl(element, option, painter, widget);
    if (!owner_.item(n)->painted || !owner_.DrawItem) return drawItem(*mo, painter, widget);
    const QPoint origin = static_cast<const ItemMenu*>(widget)->itemOrigin();
    // Shifts the rectangle so the first item sits at 0,0. With origin (4,4) and an item at (4,30)
    // sized 100x20, the handler gets left 0, top 26, right 100, bottom 46.
    const QRect r = mo->rect.translated(-origin);
    int left = r.left(), top = r.top(), right = r.left() + r.width(), bottom = r.top() + r.height();
    bool doDefault = false;
    painter->save();
    // The painter is moved by the same origin, so the handler's coordinates land on the item; save
    // and restore undo the move afterwards.
    painter->translate(origin);
    owner_.DrawItem(*painter, n, left, top, right, bottom, (mo->state & State_Selected) != 0, mo->checked,
                    !(mo->state & State_Enabled), doDefault);
    // The default drawing fills only what remains of the rectangle after the handler moved its
    // edges, and only when that remainder is not empty.
    if (doDefault && right > left && bottom > top) {
      QStyleOptionMenuItem rest(*mo);
      rest.rect = QRect(left, top, right - left, bottom - top);
      drawItem(rest, painter, widget);
    }
    painter->restore();
  }

 private:
  static constexpr int kMargin = 8;
  static bool isHeading(const QStyleOptionMenuItem& o) {
    return o.menuItemType == QStyleOptionMenuItem::Separator && !o.text.isEmpty();
  }
  int itemOf(const QWidget* widget) const {
    const auto* m = dynamic_cast<const ItemMenu*>(widget);
    return m ? owner_.numberOf(m->styled()) : 0;
  }
  // The item itself; a separator's heading in muted text with the line after it.
  void drawItem(const QStyleOptionMenuItem& o, QPainter* p, const QWidget* widget) const {
    if (!isHeading(o)) return QProxyStyle::drawControl(CE_MenuItem, &o, p, widget);
    p->save();
    const QRect text = o.rect.adjusted(kMargin, 0, -kMargin, 0);
    p->setFont(o.font);
    p->setPen(o.palette.color(QPalette::Disabled, QPalette::WindowText));
    p->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, o.text);
    // The rule starts half a margin after the heading text and is drawn only while there is width
    // left before the right edge.
    const int x = text.left() + o.fontMetrics.horizontalAdvance(o.text) + kMargin / 2;
    const int y = o.rect.center().y();
    p->setPen(o.palette.color(QPalette::Mid));
    if (x < text.right()) p->drawLine(x, y, text.right(), y);
    p->restore();
  }
  PopupMenu& owner_;
};

PopupMenu::PopupMenu(QObject* parent)
    : QObject(parent), style_(std::make_unique<PopupMenuStyle>(*this)), top_(std::make_unique<ItemMenu>()) {
  top_->setStyle(style_.get());
  watchHighlight(top_.get());
}

void PopupMenu::watchHighlight(QMenu* m) {
  connect(m, &QMenu::hovered, this, [this, m](QAction* a) {
    const int n = numberOf(a);
    // A submenu's item is reported by its own menu only.
    if (!n || item(n)->container != m || !ItemHighlight) return;
    // The handler takes references, so it gets copies; whatever it writes back does not change the
    // item.
    bool enabled = a->isEnabled(), separator = a->isSeparator();
    int number = n;
    ItemHighlight(number, enabled, separator);
  });
}

PopupMenu::~PopupMenu() {
  // The menus are destroyed before style_, because the members are destroyed in reverse order and
  // style_ is declared first.
  top_.reset();  // the menus before the style they use
}

void PopupMenu::setOwnerWindow(QWidget* owner) {
  owner_ = owner;
}

const PopupMenu::Item* PopupMenu::item(int n) const {
  // Numbers start at 1; 0, negative numbers and numbers past the count give nullptr.
  return n >= 1 && n <= MenuItemCount() ? &items_[size_t(n - 1)] : nullptr;
}

PopupMenu::Item* PopupMenu::item(int n) {
  return n >= 1 && n <= MenuItemCount() ? &items_[size_t(n - 1)] : nullptr;
}

// A linear search; a null action or a foreign action gives 0.
int PopupMenu::numberOf(const QAction* a) const {
  if (!a) return 0;
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].action == a) return int(i) + 1;
  return 0;
}

// An invalid parent number falls back to the top menu. Otherwise the head's existing ItemMenu is
// reused, or a new one is made that shares the style and the hover watch; setting it on the head's
// action turns that item into a submenu head.
ItemMenu* PopupMenu::menuFor(int parent) {
  Item* head = item(parent);
  if (!head) return top_.get();
  if (auto* sub = dynamic_cast<ItemMenu*>(head->action->menu())) return sub;
  auto* sub = new ItemMenu(top_.get());
  sub->setStyle(style_.get());
  watchHighlight(sub);
  head->action->setMenu(sub);
  return sub;
}

int PopupMenu::AppendMenuItem(const QString& caption, const QString& helpText, int itemData, int parent,
                              int iconIndex, bool checked, bool enabled, const QString& key) {
  Item it;
  it.parent = item(parent) ? parent : 0;
  it.container = menuFor(it.parent);
  it.key = key;
  it.action = new QAction(it.container);
  it.container->addAction(it.action);
  // The item is pushed before setAttributes so that setAttributes works on the stored Item.
  items_.push_back(it);
  setAttributes(items_.back(), caption, helpText, itemData, iconIndex, checked, enabled);
  // After the push the count equals the new item's number.
  return MenuItemCount();
}

bool PopupMenu::UpdateMenuItem(const QString& key, std::optional<QString> caption,
                               std::optional<QString> helpText, std::optional<int> itemData,
                               std::optional<int> iconIndex, std::optional<bool> checked,
                               std::optional<bool> enabled) {
  // itemByKey returns the first match, so with duplicate keys only the first of them is updated.
  Item* it = item(itemByKey(key));
  if (!it) return false;
  setAttributes(*it, caption, helpText, itemData, iconIndex, checked, enabled);
  return true;
}

void PopupMenu::setAttributes(Item& it, const std::optional<QString>& caption,
                              const std::optional<QString>& helpText, std::optional<int> itemData,
                              std::optional<int> iconIndex, std::optional<bool> checked,
                              std::optional<bool> enabled) {
  QAction* a = it.action;
  if (caption) {
    // A leading dash makes a separator, and the rest of the caption becomes its heading: "-Files"
    // shows "Files" before the line.
    const bool separator = caption->startsWith(QLatin1Char('-'));
    a->setSeparator(separator);
    a->setText(separator ? caption->mid(1) : *caption);
    it.caption = *caption;
  }
  if (helpText) a->setStatusTip(*helpText);
  if (itemData) it.tag = *itemData;
  if (iconIndex) {
    it.icon = *iconIndex;
    // With no image list or a negative index, the icon is cleared; an index outside the list gives
    // a null pixmap and so an empty icon.
    a->setIcon(images_ && it.icon >= 0 ? QIcon(images_->image(it.icon)) : QIcon());
  }
  if (checked) {
    // False makes the item not checkable at all, not just unchecked.
    a->setCheckable(*checked);
    a->setChecked(*checked);
  }
  if (enabled) a->setEnabled(*enabled);
}

void PopupMenu::remeasure(const Item& it) {
  // Tells the item's menu that its action changed, so the menu sizes its items again through the
  // style and the new painted flag is used.
  QActionEvent changed(QEvent::ActionChanged, it.action);
  QCoreApplication::sendEvent(it.container, &changed);
}

int PopupMenu::MenuItemCount() const {
  return int(items_.size());
}

int PopupMenu::itemByKey(const QString& key) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].key == key) return int(i) + 1;
  return 0;
}

int PopupMenu::MenuItemParent(int n) const {
  const Item* it = item(n);
  // -1 tells "no such item" apart from 0, the top level.
  return it ? it->parent : -1;
}

int PopupMenu::MenuItemHeight(int n) const {
  const Item* it = item(n);
  if (!it) return 0;
  // Polishing first makes the menu lay out its items with its style, so the geometry is known
  // before the menu has ever been shown.
  it->container->ensurePolished();
  return it->container->actionGeometry(it->action).height();
}

int PopupMenu::MenuItemWidth(int n) const {
  const Item* it = item(n);
  if (!it) return 0;
  it->container->ensurePolished();
  return it->container->actionGeometry(it->action).width();
}

int PopupMenu::MenuItemTag(int n) const {
  const Item* it = item(n);
  return it ? it->tag : 0;
}

QString PopupMenu::MenuItemKey(int n) const {
  const Item* it = item(n);
  return it ? it->key : QString();
}

QString PopupMenu::MenuItemText(int n) const {
  const Item* it = item(n);
  return it ? it->caption : QString();
}

int PopupMenu::MenuItemIcon(int n) const {
  const Item* it = item(n);
  return it ? it->icon : -1;
}

bool PopupMenu::MenuItemEnabled(int n) const {
  const Item* it = item(n);
  return it && it->action->isEnabled();
}

bool PopupMenu::MenuItemSeparator(int n) const {
  const Item* it = item(n);
  return it && it->action->isSeparator();
}

bool PopupMenu::MenuItemPainted(int n) const {
  const Item* it = item(n);
  return it && it->painted;
}

void PopupMenu::setMenuItemPainted(int n, bool painted) {
  if (Item* it = item(n)) {
    it->painted = painted;
    remeasure(*it);
  }
}

bool PopupMenu::MenuItemBold(int n) const {
  const Item* it = item(n);
  return it && it->bold;
}

void PopupMenu::setMenuItemBold(int n, bool bold) {
  if (Item* it = item(n)) {
    it->bold = bold;
    QFont f = it->action->font();
    f.setBold(bold);
    // Changing the action's font already tells its menu that the action changed, so no remeasure
    // call is needed here.
    it->action->setFont(f);
  }
}

QMenu* PopupMenu::menu(int parent) const {
  // Parent 0 is the top menu; for an item with no submenu the action's menu() is null.
  if (parent == 0) return top_.get();
  const Item* it = item(parent);
  return it ? it->action->menu() : nullptr;
}

QAction* PopupMenu::action(int n) const {
  const Item* it = item(n);
  return it ? it->action : nullptr;
}

int PopupMenu::TrackMenu(int x1, int y1, int, int, int, int, int) {
  const QPoint at(twips::toPxX(x1), twips::toPxY(y1));
  // Without an owner window, the converted point is used as a screen position.
  const QPoint corner = owner_ ? owner_->mapToGlobal(at) : at;
  // Right of and below the point where it fits; else left of or above it, so that
  // the menu does not cover what it was opened on.
  QPoint pos = corner;
  if (const QScreen* screen = QGuiApplication::screenAt(corner)) {
    const QRect room = screen->availableGeometry();
    const QSize size = top_->sizeHint();
    // QRect::right() is inclusive, hence the +1. With a screen spanning 0 to 1919, a corner at x
    // 1800 and a width of 200, 2000 > 1920, so x becomes max(0, 1600) = 1600.
    if (corner.x() + size.width() > room.right() + 1)
      pos.setX(std::max(room.left(), corner.x() - size.width()));
    if (corner.y() + size.height() > room.bottom() + 1)
      pos.setY(std::max(room.top(), corner.y() - size.height()));
  }
  // exec() blocks and returns the triggered action, or null when the menu was dismissed; numberOf
  // maps null to 0.
  if (!chooser) return numberOf(top_->exec(pos));
  int chosen = 0;
  std::vector<QMetaObject::Connection> watching;
  for (QMenu* m : allMenus())
    watching.push_back(connect(m, &QMenu::triggered, this, [&](QAction* a) { chosen = numberOf(a); }));
  top_->popup(pos);
  chooser(*this);
  // The chooser may leave menus open; all of them, submenus included, are closed before the result
  // is returned.
  for (QMenu* m : allMenus()) m->hide();
  for (const auto& c : watching) disconnect(c);
  return chosen;
}

std::vector<QMenu*> PopupMenu::allMenus() const {
  std::vector<QMenu*> out{top_.get()};
  // Only the submenus attached to item actions are listed, after the top menu.
  for (const Item& it : items_)
    if (it.action->menu()) out.push_back(it.action->menu());
  return out;
}

void PopupMenu::highlight(int n) {
  const Item* it = item(n);
  if (!it) return;
  std::vector<int> heads;
  // Collects the heads from the outermost one down: item 5 under item 3 under item 1 gives [1, 3],
  // so each submenu is opened before its child is activated.
  for (int p = it->parent; p; p = item(p)->parent) heads.insert(heads.begin(), p);
  for (int head : heads) {
    QMenu* m = item(head)->container;
    m->setActiveAction(item(head)->action);
    // The submenu opens at once, as with the Right key.
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    // The Right key is sent only when the submenu is closed.
    if (!item(head)->action->menu()->isVisible()) QCoreApplication::sendEvent(m, &right);
  }
  it->container->setActiveAction(it->action);
}

void PopupMenu::choose(int n) {
  const Item* it = item(n);
  if (!it) return;
  highlight(n);
  // Return triggers the active action in the item's own menu, so under a chooser TrackMenu records
  // the choice through the triggered connections.
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(it->container, &enter);
}

}  // namespace zev
