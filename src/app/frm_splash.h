#pragma once
// The splash window. Its load carries the second half of start-up: hand-over to an
// earlier instance, registration, the command line, and then either the splash with
// the main window behind it or desktop mode.
#include <QWidget>

#include "platform/runtime.h"

class QLabel;
class QLineEdit;

namespace zev {

class AppContext;
class ProgressBar;

class FrmSplash : public QWidget {
  Q_OBJECT
 public:
  explicit FrmSplash(AppContext& ctx);
  ~FrmSplash() override;

  void Form_Load();
  // True when the load handed over to an earlier instance and this process ends.
  bool handedOver() const { return handedOver_; }
  // The words of the command line as split by the load.
  const ArgumentList& arguments() const { return args_; }

  QLineEdit* Text1;
  QLabel* Label1;
  QLabel* Label13;
  QLabel* lblCompanyProduct;
  QLabel* lblProductName;
  QLabel* lblVersion;
  ProgressBar* pbLoad;
  QLabel* imgBG_Side;
  QLabel* Image1;
  QLabel* Image2;
  QLabel* Image4;

 private:
  AppContext& ctx_;
  ArgumentList args_;
  bool handedOver_ = false;
};

}  // namespace zev
