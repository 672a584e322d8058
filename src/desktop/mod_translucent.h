#pragma once
// modTranslucent: layered windows.
#include <cstdint>

class QWidget;

namespace zev {

class DialogService;

// Makes the window layered with the colour key (an RGB colour value), the alpha and
// the flags (1: colour key, 2: alpha). With the colour key alone, every pixel of
// exactly the key colour is see-through and all others stay opaque. An alpha outside
// 0 to 255 is an overflow. A failure is shown (its description, " Source : " and its
// source) and the routine returns normally.
void SetTranslucent(DialogService& dialogs, QWidget* hWnd, uint32_t colorKey, int16_t alpha, uint8_t flags);

}  // namespace zev
