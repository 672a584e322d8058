// Exit orders while a run may be going: the title bar's "Close", the popup menu's
// "&Close" and the stop signals.
#include <QCoreApplication>
#include <QTimer>

#include "app/app_context.h"
#include "app/run_state.h"
#include "desktop/frm_context_menu.h"
#include "platform/single_instance.h"
#include "platform/stop_signals.h"

namespace zev {

struct PendingExit {
  std::function<void()> order;
  QTimer poll;  // looks, between events, whether the run has stopped
};

namespace {
// An exit order runs from the event loop: nothing it throws may escape into it.
void carryOut(const std::function<void()>& order) {
  try {
    if (order) order();
  } catch (...) {
    QCoreApplication::exit(1);
  }
}
}  // namespace

void AppContext::requestExit(std::function<void()> exitOrder, bool ask) {
  if (pendingExit_) {
    // An order already waits for the run to stop; a stop signal now only makes sure
    // that nothing further is asked or shown before the program ends.
    if (!ask) cancelRunQuietly(*this);
    return;
  }
  if (runGoing(*this)) {
    if (ask) {
      if (!askToCancelRun(*this)) return;  // No: the run goes on, the program with it
      if (pendingExit_) return;            // a stop signal came while the question was open
    } else {
      cancelRunQuietly(*this);
    }
  }
  // The program ends: from now on later starts and hand-overs go to another instance.
  stopTakingRequests();
  if (!runGoing(*this) && !requestsHeld(*this)) {
    carryOut(exitOrder);
    return;
  }
  // The run stops at its next check and cleans up, and what the bin held for it is added
  // (a hand-over's receipt promised it); the order follows once that has unwound.
  auto pending = std::make_shared<PendingExit>();
  pending->order = std::move(exitOrder);
  pendingExit_ = pending;
  QObject::connect(&pending->poll, &QTimer::timeout, [this] {
    if (!pendingExit_) return;
    if (runGoing(*this)) {
      g.gCancel = true;  // a press of the run's button meanwhile must not take the cancel back
      return;
    }
    if (requestsHeld(*this)) return;
    const std::shared_ptr<PendingExit> done = std::move(pendingExit_);
    done->poll.stop();
    // The timer goes once its own signal is over, never under its feet.
    QTimer::singleShot(0, QCoreApplication::instance(), [done] {});
    carryOut(done->order);
  });
  pending->poll.start(10);
}

void AppContext::stopTakingRequests() {
  if (instance_) instance_->close();
  if (contextMenu_ && contextMenu_->ContextMenu()) contextMenu_->ContextMenu()->close();
}

void routeStopSignals(AppContext& ctx) {
  QObject::connect(&StopSignals::instance(), &StopSignals::stopRequested, QCoreApplication::instance(),
                   [&ctx] {
                     // Really exiting: the main window lets the quit close it instead of going to the
                     // desktop.
                     ctx.g.gExiting = true;
                     try {
                       ctx.requestExit(
                           [&ctx] {
                             ctx.g.gExiting = true;
                             QCoreApplication::exit(0);
                           },
                           false);
                     } catch (...) {
                       QCoreApplication::exit(1);
                     }
                   });
}

}  // namespace zev
