// The file-shredding run of the bin page: start, cancel, writes, removal, end.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "bin/bin_page_impl.h"
#include "controls/flex_grid.h"
#include "controls/progress_bar.h"
#include "controls/twips.h"
#include "engine/mod_shred.h"
#include "platform/dialogs.h"
#include "platform/numbers.h"

namespace zev {

namespace {
const QString kCancelCaption = QStringLiteral("Cancel");
const QString kWritesMessage = QStringLiteral("Number of writes must be at least 1.");

bool minimised(const QWidget& w) {
  return (w.windowState() & Qt::WindowMinimized) != 0;
}
}  // namespace

void BinPage::collapseMainWindow() {
  QWidget& w = host_.mainWindow();
  if (!minimised(w)) twips::setHeight(&w, mainwin::kCollapsed);
}

void BinPage::expandWindow() {
  cmd_Show->setText(QStringLiteral("<"));
  twips::setHeight(this, mainwin::kPageExpanded);
  QWidget& w = host_.mainWindow();
  if (!minimised(w)) twips::setHeight(&w, mainwin::kExpanded);
}

void BinPage::ShredFilesFolders() {
  cmdShred_file_Click();
}

void BinPage::cmdShred_file_Click() {
  guarded([this] {
    const double writes = num::leadingNumber(txtNo_file->text());
    if (writes <= 0) {
      rt_.dialogs().msgBox(kWritesMessage, MsgButtons::OK, MsgIcon::Information);
      return;
    }
    const bool cancelState = cmdShred_file->text() == kCancelCaption;
    if (runGoing() && !cancelState) return;  // a cancelled run is still ending
    if (!runGoing() && binBusy()) return;    // the bin is being changed: no run now
    rt_.g.gCancel = false;
    if (cancelState) {
      cancelBranch();
      return;
    }
    // A count that rounds to no write at all would report files shredded that were not.
    if (num::roundHalfEven(writes) < 1) {
      rt_.dialogs().msgBox(kWritesMessage, MsgButtons::OK, MsgIcon::Information);
      return;
    }
    if (rt_.dialogs().msgBox(
            QStringLiteral("Are you sure you wish to Shred this data?  There will be no chance of recovery."),
            MsgButtons::YesNo, MsgIcon::None, QStringLiteral("Proceed?")) != MsgResult::Yes)
      return;
    startRun(writes);
  });
  runHeld();
}

void BinPage::cancelBranch() {
  rt_.doEvents();
  rt_.doEvents();
  if (rt_.dialogs().msgBox(QStringLiteral("Are you sure you wish to cancel?"), MsgButtons::YesNo,
                           MsgIcon::None, QStringLiteral("CANCEL?")) != MsgResult::Yes)
    return;
  rt_.g.gCancel = true;
  cmdShred_file->setText(QStringLiteral("Shred"));
  cmdBack_file->setEnabled(true);
  cmd_DELall->setEnabled(true);
}

void BinPage::startRun(double writes) {
  BusyScope running(*this, kRun);
  shred_->BeginRun();
  ProgressBar& desktopBar = host_.pbShredder();
  desktopBar.setVisible(true);
  cmdShred_file->setText(kCancelCaption);
  cmdBack_file->setEnabled(false);
  fgFiles->setEnabled(false);
  cmd_DELall->setEnabled(false);
  expandWindow();

  lblBytes_file->setText(QStringLiteral("0"));
  lblBytesFiles_file->setText(QStringLiteral("0"));
  lblFree_file->setText(lblTotal_file->text());
  lblFreeFiles_file->setText(lblTotalFiles_file->text());
  barStep([&] { pbShred_file->setValue(0); });
  barStep([&] { desktopBar.setValue(0); });
  if (lblTotal_file->text() == QLatin1String("0")) lblTotal_file->setText(QStringLiteral("1"));
  barStep([&] { pbShred_file->setMax(writes * num::leadingNumber(lblTotal_file->text())); });
  barStep([&] { desktopBar.setMax(pbShred_file->max()); });

  // The count is taken once: changing the text box during the run changes nothing.
  const int64_t n = static_cast<int64_t>(num::roundHalfEven(writes));
  {
    struct Passing {
      bool& flag;
      ~Passing() { flag = false; }
    } passing{passing_};
    passing_ = true;
    for (int64_t i = 1; i <= n; ++i) {
      if (rt_.g.gCancel) break;
      shred_->ShredPass();
    }
  }
  if (!rt_.g.gCancel && chk_RemFiles->isChecked()) shred_->DeleteShreddedItems();
  shred_->FinishShred();
}

void BinPage::cmd_DELall_Click() {
  guarded([this] {
    if (binBusy()) return;  // never under a run, an add or a removal
    BusyScope deleting(*this, kDelete);
    rt_.g.gCancel = false;  // a cancel of the run before is not a cancel of this deletion
    shred_->DeleteShreddedItems();
    CollapseWindow();
    cmd_DELall->setEnabled(false);
    // What had to stay (not overwritten by the run) is named.
    if (!shred_->notDeleted().isEmpty())
      rt_.dialogs().msgBox(shred_->missedMessage(), MsgButtons::OK, MsgIcon::Critical);
  });
  runHeld();
}

}  // namespace zev
