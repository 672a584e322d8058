#include "controls/ole_color.h"

#include <QGuiApplication>
#include <QPalette>

namespace zev::color {

namespace {
struct SystemColour {
  QPalette::ColorGroup group;
  QPalette::ColorRole role;
};

// The system colour indices, 0 to 24, by the palette role that plays their part.
constexpr SystemColour kSystemColours[] = {
    {QPalette::Active, QPalette::Mid},                // 0 scroll bar
    {QPalette::Active, QPalette::Dark},               // 1 desktop
    {QPalette::Active, QPalette::Highlight},          // 2 active caption
    {QPalette::Inactive, QPalette::Highlight},        // 3 inactive caption
    {QPalette::Active, QPalette::Window},             // 4 menu
    {QPalette::Active, QPalette::Base},               // 5 window
    {QPalette::Active, QPalette::Shadow},             // 6 window frame
    {QPalette::Active, QPalette::WindowText},         // 7 menu text
    {QPalette::Active, QPalette::Text},               // 8 window text
    {QPalette::Active, QPalette::HighlightedText},    // 9 caption text
    {QPalette::Active, QPalette::Window},             // 10 active border
    {QPalette::Inactive, QPalette::Window},           // 11 inactive border
    {QPalette::Active, QPalette::Dark},               // 12 application workspace
    {QPalette::Active, QPalette::Highlight},          // 13 highlight
    {QPalette::Active, QPalette::HighlightedText},    // 14 highlighted text
    {QPalette::Active, QPalette::Button},             // 15 button face
    {QPalette::Active, QPalette::Dark},               // 16 button shadow
    {QPalette::Disabled, QPalette::Text},             // 17 grey text
    {QPalette::Active, QPalette::ButtonText},         // 18 button text
    {QPalette::Inactive, QPalette::HighlightedText},  // 19 inactive caption text
    {QPalette::Active, QPalette::Light},              // 20 button highlight
    {QPalette::Active, QPalette::Shadow},             // 21 dark 3D shadow
    {QPalette::Active, QPalette::Midlight},           // 22 3D light
    {QPalette::Active, QPalette::ToolTipText},        // 23 tooltip text
    {QPalette::Active, QPalette::ToolTipBase},        // 24 tooltip background
};
}  // namespace

bool translate(uint32_t value, uint32_t* out) {
  if ((value & kSystem) == 0) {
    if (value > 0xFFFFFFu) return false;
    *out = value;
    return true;
  }
  const uint32_t index = value & ~kSystem;
  if (index >= std::size(kSystemColours)) return false;
  const SystemColour& s = kSystemColours[index];
  const QColor c = QGuiApplication::palette().color(s.group, s.role);
  *out = rgb(c.red(), c.green(), c.blue());
  return true;
}

}  // namespace zev::color
