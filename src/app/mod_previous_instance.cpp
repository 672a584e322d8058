#include "app/mod_previous_instance.h"

#include "app/app_context.h"
#include "platform/single_instance.h"

namespace zev {

bool ActivatePrevInstance(AppContext& ctx) {
  // The earlier instance is found by its socket, not by the title; the title still
  // changes, so that a second instance that goes on can be told apart.
  ctx.dialogs().setAppTitle(QStringLiteral("unwanted instance"));
  // An instance that took the request ends this start, also while it has no window
  // yet (during its own start-up).
  if (ctx.instance().activateEarlier() == SingleInstance::Earlier::None) return false;
  ctx.endProcess();
  return true;
}

}  // namespace zev
