#include "app/run_state.h"

#include <QPushButton>

#include "app/app_context.h"
#include "app/frm_main.h"
#include "bin/bin_page.h"
#include "freespace/free_space_page.h"
#include "platform/dialogs.h"
#include "platform/rt_error.h"

namespace zev {

namespace {
const QString kCancelCaption = QStringLiteral("Cancel");

bool binRunGoing(AppContext& ctx) {
  return ctx.frmMainLoaded() && ctx.frmMain().bin()->runGoing();
}

bool wipeGoing(AppContext& ctx) {
  return ctx.frmMainLoaded() && ctx.frmMain().freeSpace()->wipeRunning();
}
}  // namespace

bool runGoing(AppContext& ctx) {
  return binRunGoing(ctx) || wipeGoing(ctx);
}

bool requestsHeld(AppContext& ctx) {
  return ctx.frmMainLoaded() && ctx.frmMain().bin()->heldRequests() > 0;
}

bool askToCancelRun(AppContext& ctx) {
  if (!runGoing(ctx)) return true;
  // The page's button in its Cancel state asks and cancels, as a press of it does.
  BinPage* bin = ctx.frmMain().bin();
  FreeSpacePage* freeSpace = ctx.frmMain().freeSpace();
  const bool onBin = bin->runGoing();
  if ((onBin ? bin->cmdShred_file : freeSpace->cmdShred)->text() == kCancelCaption) {
    try {
      if (onBin)
        bin->cmdShred_file_Click();
      else
        freeSpace->cmdShred_Click();
    } catch (const RuntimeError& e) {
      ctx.dialogs().msgBox(threeLineMessage(e), MsgButtons::OK, MsgIcon::Critical);
    }
    return ctx.g.gCancel;
  }
  if (ctx.g.gCancel) return true;  // cancelled already, still ending
  // Between two passes of a wipe the button reads "Shred" for a moment: the same question.
  if (ctx.dialogs().msgBox(QStringLiteral("Are you sure you wish to cancel?"), MsgButtons::YesNo,
                           MsgIcon::None, QStringLiteral("CANCEL?")) != MsgResult::Yes)
    return false;
  ctx.g.gCancel = true;
  return true;
}

void cancelRunQuietly(AppContext& ctx) {
  ctx.dialogs().silence();
  if (binRunGoing(ctx))
    ctx.g.gCancel = true;  // the pass stops after its line; the end of the run closes the file
  // A wipe cleans up at once (unless a cancel has done so already) and then unwinds.
  FreeSpacePage* freeSpace = ctx.frmMainLoaded() ? ctx.frmMain().freeSpace() : nullptr;
  if (wipeGoing(ctx) && (!ctx.g.gCancel || freeSpace->cmdShred->text() == kCancelCaption))
    freeSpace->stopRequested();
}

}  // namespace zev
