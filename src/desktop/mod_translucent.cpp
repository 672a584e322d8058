/*
 * Checks alpha before the cast to uint8_t so the value cannot wrap. For example, 150 passes
 * unchanged, while 300 raises an overflow that is caught and shown here, not passed on to the
 * caller.
 */
#include "desktop/mod_translucent.h"

#include "controls/layered_window.h"
#include "platform/dialogs.h"
#include "platform/rt_error.h"

namespace zev {

void SetTranslucent(DialogService& dialogs, QWidget* hWnd, uint32_t colorKey, int16_t alpha, uint8_t flags) {
  try {
    if (alpha < 0 || alpha > 255) raiseError(err::Overflow, QStringLiteral("modTranslucent"));
    LayeredWindow::set(hWnd, colorKey, uint8_t(alpha), flags);
  } catch (const RuntimeError& e) {
    dialogs.msgBox(e.description() + QStringLiteral(" Source : ") + e.source());
  }
}

}  // namespace zev
