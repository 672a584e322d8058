#pragma once
// Colour values as the windows keep them: red + green * 256 + blue * 65536, or
// 0x80000000 or-ed with a system colour index (0x8000000F: the face of buttons).
#include <QColor>
#include <cstdint>

namespace zev::color {

constexpr uint32_t kSystem = 0x80000000u;
constexpr uint32_t kButtonFace = kSystem | 15u;

constexpr uint32_t rgb(int red, int green, int blue) {
  return uint32_t(red & 0xFF) | (uint32_t(green & 0xFF) << 8) | (uint32_t(blue & 0xFF) << 16);
}
inline int red(uint32_t v) {
  return int(v & 0xFF);
}
inline int green(uint32_t v) {
  return int((v >> 8) & 0xFF);
}
inline int blue(uint32_t v) {
  return int((v >> 16) & 0xFF);
}
// A plain RGB value as a colour (the system bit is ignored; translate first).
inline QColor toQColor(uint32_t v) {
  return QColor(red(v), green(v), blue(v));
}

// Turns an RGB value or a system colour into RGB, a system colour from the current
// palette of the application. False (and *out untouched) for a value that names
// neither: an unknown system index, or an RGB value with bits above blue.
bool translate(uint32_t value, uint32_t* out);

}  // namespace zev::color
