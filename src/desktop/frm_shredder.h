#pragma once
// The desktop drop window: a small see-through window at the lower right of the
// screen showing only the bin picture, the word "Radazivi" and a thin progress bar.
// Paths dropped on the bin go into the Radazivi Bin; a double-click brings the main
// window back; the bin drags the window; releasing the right button on it opens the
// popup menu. The bin totals switch its picture, the runs drive its bar.
#include <QPixmap>
#include <QWidget>
#include <functional>

class QLabel;

namespace zev {

class DesktopHost;
class DropData;
class ImageControl;
class ProgressBar;

class FrmShredder : public QWidget {
  Q_OBJECT
 public:
  explicit FrmShredder(DesktopHost& host);
  ~FrmShredder() override;

  void Form_Load();

  ImageControl* imgShredder;
  // Picture holders outside the visible area: the empty and the full bin.
  ImageControl* imgEmpty;
  ImageControl* imgFull;
  QLabel* Label1;
  QLabel* Label2;
  ProgressBar* pbShredder;
  // 1: the bin takes drops (set by the load).
  int OLEDropMode() const { return oleDropMode_; }
  void setOLEDropMode(int mode);

  void imgShredder_DblClick();
  void imgShredder_MouseDown(int Button, int Shift, float X, float Y);
  void imgShredder_MouseMove(int Button, int Shift, float X, float Y);
  void imgShredder_MouseUp(int Button, int Shift, float X, float Y);
  void imgShredder_OLEDragDrop(const DropData& Data);

  // What a drop calls: the bin's per-path add and its totals (the main window's bin
  // page's by default).
  std::function<void(const QString& path)> AddPathToBin;
  std::function<void()> TotalBytes;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Only the exit orders close the window.
  void closeEvent(QCloseEvent* e) override;

 private:
  DesktopHost& host_;
  int oleDropMode_ = 0;
};

}  // namespace zev
