#pragma once
// Whether a file-shredding run or a free-space wipe is going, read from what the pages
// show, and the two ways an exit order stops one: with the run's own question, or
// without a question when the program is told to stop.
namespace zev {

class AppContext;

// A file-shredding run or a free-space wipe is going (from its confirmation to the end of its click).
bool runGoing(AppContext& ctx);
// Asks the going run's own "CANCEL?" question; true when the run is cancelled now (or
// its cancel had been accepted already), false when it goes on.
bool askToCancelRun(AppContext& ctx);
// Cancels the going run without a question; it cleans up as a cancel does (a wipe's
// files deleted, the open file closed) and shows no box, since the program is ending.
void cancelRunQuietly(AppContext& ctx);
// The bin holds requests (drops, hand-overs) it has not added yet, waiting for it to be free.
bool requestsHeld(AppContext& ctx);

}  // namespace zev
