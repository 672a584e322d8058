#pragma once
// The About window: title, description, version, disclaimer and the mail link to the
// vendor's support address. Not modal; one instance, shown again when already open.
#include <QWidget>

class QLabel;
class QPushButton;

namespace zev {

class AppContext;
class ImageControl;

class FrmAbout : public QWidget {
  Q_OBJECT
 public:
  explicit FrmAbout(AppContext& ctx);
  ~FrmAbout() override;

  void Form_Load();
  void cmdOK_Click();
  void lbl_Email_Click();
  void lbl_Email_MouseMove();
  void Form_MouseMove();

  // The mail link's target.
  static QString mailTarget();

  QLabel* lblTitle;
  QLabel* lblDescription;
  QLabel* lblVersion;
  QLabel* lblDisclaimer;
  ImageControl* lbl_Email;
  QPushButton* cmdOK;
  QLabel* img_Contact;
  QLabel* Image1;

 protected:
  void mouseMoveEvent(QMouseEvent* e) override;

 private:
  AppContext& ctx_;
};

}  // namespace zev
