#pragma once
// The bin's state on the desktop side, after every recomputation of the bin totals.
namespace zev {

class DesktopHost;

// Item 20 of the hidden menu form, the drop window's picture (full or empty) and the
// popup items keyed "Empty" and "Shred" (caption and enabled state; they keep their
// icons), in this order. Touching a window loads it.
void ShowBinState(DesktopHost& host, bool hasItems);

}  // namespace zev
