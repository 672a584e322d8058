#pragma once
// A picture or label control that reports the mouse the way the windows' handlers
// expect it: Button (1 left, 2 right, 4 middle, or-ed), Shift (1 shift, 2 ctrl, 4 alt)
// and X, Y in twips relative to the control; Click after a left press and release
// over the control; DblClick. Moves arrive also without a button held.
#include <QLabel>
#include <functional>

namespace zev {

class ImageControl : public QLabel {
  Q_OBJECT
 public:
  explicit ImageControl(QWidget* parent = nullptr);
  ImageControl(const QString& text, QWidget* parent = nullptr);

  using MouseHandler = std::function<void(int button, int shift, float x, float y)>;
  MouseHandler MouseDown;
  MouseHandler MouseMove;
  MouseHandler MouseUp;
  std::function<void()> Click;
  std::function<void()> DblClick;

  // The mouse codes of a Qt event.
  // The mouse event codes of the controls: Button 1 left, 2 right, 4 middle (summed);
  // Shift 1 shift, 2 control, 4 alt (summed).
  static int vbButton(Qt::MouseButtons b);
  static int vbShift(Qt::KeyboardModifiers m);

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 private:
  bool pressed_ = false;
};

}  // namespace zev
