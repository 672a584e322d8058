#pragma once
// Moving a borderless window by one of its pictures. One drag at a time, shared by
// every window that can be dragged (the application holds the one State). X and Y are
// the mouse position in twips over the picture.
class QWidget;

namespace zev::drag {

// The drag going on and its start point (twips).
struct State {
  bool gDragging = false;
  float gDragX = 0;
  float gDragY = 0;
};

// A press of the left button alone starts a drag at the mouse position.
void mouseDown(State& g, int button, float x, float y);
// While dragging, unless the window is maximised: a window exactly as wide as the
// screen first shrinks to three quarters of the screen, then the window moves by
// the mouse's offset from the start point, so the grabbed point stays under it.
void mouseMove(State& g, QWidget* window, float x, float y);
// Any button release ends the drag.
void mouseUp(State& g);

}  // namespace zev::drag
