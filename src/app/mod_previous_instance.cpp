#include "app/mod_previous_instance.h"

#include "app/app_context.h"
#include "platform/single_instance.h"

namespace zev {

bool ActivatePrevInstance(AppContext& ctx) {
  // The earlier instance is found by its socket, not by the title; the title still
  // changes, so that a second instance that goes on can be told apart.
  ctx.dialogs().setAppTitle(QStringLiteral("unwanted instance"));
  if (!ctx.instance().activateEarlier()) return false;
  ctx.endProcess();
  return true;
}

}  // namespace zev
