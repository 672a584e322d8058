#pragma once
// The popup menu of the drop window, on a hidden form: the title item, "Open
// Radazivi Window", the two bin items keyed "Empty" and "Shred" (the bin totals
// rewrite them), "Contact Us", "About...", the submenu "On the Web" with the maker's
// pages, and "&Close"; the top-level items stand beside a gradient side bar.
#include <QWidget>
#include <memory>

class QLabel;
class QPainter;

namespace zev {

class DesktopHost;
class ImageList;
class PictureBox;
class PopupMenu;

class FrmICQStyle : public QWidget {
  Q_OBJECT
 public:
  explicit FrmICQStyle(DesktopHost& host);
  ~FrmICQStyle() override;

  // Builds the menu and paints the side bar.
  void Form_Load();
  // The menu object (built by the load).
  PopupMenu& m_cMenu() { return *m_cMenu_; }
  // Shows the menu at the drop window's bin and carries out the chosen item.
  void OpenPopup();

  void m_cMenu_MeasureItem(int lMenuIndex, int& lWidth, int& lHeight);
  void m_cMenu_DrawItem(QPainter& hDC, int lMenuIndex, int& lLeft, int& lTop, int& lRight, int& lBottom,
                        bool bSelected, bool bChecked, bool bDisabled, bool& bDoDefault);
  void m_cMenu_ItemHighlight(int& ItemNumber, bool& bEnabled, bool& bSeparator);

  PictureBox* picSideBar;
  std::unique_ptr<ImageList> ilsIcons16;
  QLabel* lblInfo;

  // The web pages of the submenu and the mail link of "Contact Us".
  static QString webAddress(const char* path);
  static QString contactAddress();

 protected:
  // Never shown.
  void setVisible(bool visible) override;
  // A posted close: the form unloads itself.
  void closeEvent(QCloseEvent* e) override;

 private:
  int sideBarWidth() const;
  void closeOrder();
  DesktopHost& host_;
  std::unique_ptr<PopupMenu> m_cMenu_;
};

}  // namespace zev
