#pragma once
// The main window: a borderless window with a painted title bar and three pages
// stacked in one place (start page, Radazivi Bin page, free-space page).
#include <QWidget>
#include <array>

class QLabel;
class QPushButton;
class QRadioButton;
class QFrame;

namespace zev {

class AppContext;
class BinPage;
class FreeSpacePage;

class FrmMain : public QWidget {
  Q_OBJECT
 public:
  explicit FrmMain(AppContext& ctx);
  ~FrmMain() override;

  void Form_Load();

  // Pages: 0 start, 1 Radazivi Bin, 2 free space.
  std::array<QWidget*, 3> picPage{};
  BinPage* bin() const { return bin_; }
  FreeSpacePage* freeSpace() const { return freeSpace_; }

  // Title bar.
  QLabel* imgTitlebar;
  QLabel* lbl_Caption;

  // Start page.
  QLabel* Label1;
  QRadioButton* optFile;
  QLabel* Label9;
  QRadioButton* optSpace;
  QLabel* Label8;
  QLabel* Label2;
  QPushButton* cmdNext1;
  QLabel* lblAbout;

  QString Caption() const { return windowTitle(); }
  void setCaption(const QString& c) { setWindowTitle(c); }

  // Navigation.
  void cmdNext1_Click();
  void cmdBack_file_Click();
  void cmdBackFS_Click();
  void cmd_Show_Click();
  void CollapseWindow();

 private:
  void InitGrids();
  AppContext& ctx_;
  BinPage* bin_;
  FreeSpacePage* freeSpace_;
};

}  // namespace zev
