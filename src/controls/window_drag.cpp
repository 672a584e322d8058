/*
 * Drags a window by the mouse's twips offset from the press point, with the shared State telling
 * whether a drag is under way.
 */
#include "controls/window_drag.h"

#include <QWidget>

#include "controls/twips.h"

namespace zev::drag {

void mouseDown(State& g, int button, float x, float y) {
  if (button != 1) return;
  g.gDragging = true;
  g.gDragX = x;
  g.gDragY = y;
}

void mouseMove(State& g, QWidget* window, float x, float y) {
  if (window->isMaximized() || !g.gDragging) return;
  const double sw = twips::screenWidth();
  if (twips::width(window) == sw) {
    const double sh = twips::screenHeight();
    twips::setWidth(window, sw / 4 + sw / 2);
    twips::setHeight(window, sh / 4 + sh / 2);
  }
  // The start point is never updated, because the coordinates are over the picture, which moves
  // with the window.
  twips::setLeft(window, twips::left(window) + (x - g.gDragX));
  twips::setTop(window, twips::top(window) + (y - g.gDragY));
}

void mouseUp(State& g) {
  g.gDragging = false;
}

}  // namespace zev::drag
