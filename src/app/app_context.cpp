#include "app/app_context.h"

#include "app/frm_main.h"
#include "bin/frm_get_associated_icon.h"
#include "platform/progress_bar.h"

namespace zev {

AppContext::AppContext(DialogService& dialogs) : Runtime(dialogs) {}

AppContext::~AppContext() = default;

FrmMain& AppContext::frmMain() {
  if (!main_) {
    main_ = std::make_unique<FrmMain>(*this);
    main_->Form_Load();
  }
  return *main_;
}

void AppContext::ZEVContextMenu() {}

QWidget& AppContext::mainWindow() { return frmMain(); }

ProgressBar& AppContext::pbShredder() {
  if (!desktopBar_) {
    desktopBar_ = std::make_unique<ProgressBar>();
    desktopBar_->setVisible(false);
  }
  return *desktopBar_;
}

QPixmap AppContext::smallIcon(const QString& path) {
  if (!icons_) icons_ = std::make_unique<FrmGetAssociatedIcon>();
  icons_->GetIconFolder(path);
  return icons_->pixSmall;
}

void AppContext::binStateChanged(bool) {}

}  // namespace zev
