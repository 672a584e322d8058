#pragma once
// The hidden menu form: a window the program never shows, holding the menu
// "Radazivi Menu" whose items repeat the main commands. No item is ever carried out;
// the bin totals keep item 20 ("Empty Radazivi") enabled while the bin has items.
#include <QWidget>
#include <map>

class QAction;
class QMenu;

namespace zev {

class DesktopHost;

class FrmShredderMenu : public QWidget {
  Q_OBJECT
 public:
  explicit FrmShredderMenu(DesktopHost& host);
  ~FrmShredderMenu() override;
  void Form_Load() {}

  QMenu* zevShredder;
  // The menu array by its indices 0, 5, 10, 20, 30, 40, 50; nullptr for any other.
  QAction* zevShred(int index) const;

 protected:
  // Never shown.
  void setVisible(bool visible) override;

 private:
  std::map<int, QAction*> zevShred_;
};

}  // namespace zev
