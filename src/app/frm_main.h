#pragma once
// The main window: a borderless window with a painted title bar and three pages
// stacked in one place (start page, Radazivi Bin page, free-space page).
#include <QPixmap>
#include <QWidget>
#include <array>
#include <functional>

#include "controls/image_control.h"

class QLabel;
class QPushButton;
class QRadioButton;
class QFrame;
class QTimer;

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
  // The unload: refused (Cancel) unless the application is exiting; a refused close
  // minimises and hides the window and puts the desktop drop window in its place.
  void Form_Unload(bool& Cancel);

  // Pages: 0 start, 1 Radazivi Bin, 2 free space.
  std::array<QWidget*, 3> picPage{};
  BinPage* bin() const { return bin_; }
  FreeSpacePage* freeSpace() const { return freeSpace_; }

  // Title bar.
  ImageControl* imgTitlebar;
  QLabel* lbl_Caption;
  ImageControl* imgMin;
  ImageControl* imgMax;
  ImageControl* imgExit;
  ImageControl* lblMin;
  ImageControl* lblMax;
  ImageControl* lblExit;
  // Picture holders: the title bar's two looks, each button's normal and hover look.
  QPixmap imgTitlebar_Active, imgTitlebar_Inactive;
  QPixmap imgMinBlack, imgMaxBlack, imgExitBlack;
  QPixmap imgMinBlue, imgMaxBlue, imgExitBlue;

  // Start page.
  QLabel* Label1;
  QRadioButton* optFile;
  QLabel* Label9;
  QRadioButton* optSpace;
  QLabel* Label8;
  QLabel* Label2;
  QPushButton* cmdNext1;
  ImageControl* lblAbout;

  // Timers: the title bar's look (500 ms) and a yield (1000 ms).
  QTimer* tmrActive;
  QTimer* tmr_Wait;

  QString Caption() const { return windowTitle(); }
  void setCaption(const QString& c) { setWindowTitle(c); }

  // Navigation.
  void cmdNext1_Click();
  void cmdBack_file_Click();
  void cmdBackFS_Click();
  void cmd_Show_Click();
  void CollapseWindow();

  // Title bar: drag, hover looks and the three buttons.
  void imgTitlebar_MouseDown(int Button, int Shift, float X, float Y);
  void imgTitlebar_MouseMove(int Button, int Shift, float X, float Y);
  void imgTitlebar_MouseUp(int Button, int Shift, float X, float Y);
  void lblMin_MouseMove();
  void lblMax_MouseMove();
  void lblExit_MouseMove();
  void lblMin_Click();
  void lblMax_Click();
  void lblExit_Click();

  // The About link.
  void lblAbout_Click();
  void lblAbout_MouseMove();
  void picPage_MouseMove(int Index);

  // True while a window of this program is the active window. Tests set the hook.
  bool AppIsActive() const;
  std::function<bool()> appIsActiveHook;
  void tmrActive_Timer();
  void tmr_Wait_Timer();

 protected:
  void closeEvent(QCloseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void InitGrids();
  void buildTitleBar();
  AppContext& ctx_;
  BinPage* bin_;
  FreeSpacePage* freeSpace_;
  bool gTitleActiveShown = false;
};

}  // namespace zev
