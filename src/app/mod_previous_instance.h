#pragma once
// Hand-over to an earlier running instance (module modPreviousInstance).
namespace zev {

class AppContext;

// Asks the earlier instance to restore and raise its window (when it has one yet).
// When an earlier instance of this user took the request, this process ends at once
// (nothing of its command line is passed on) and true comes back only where ending is
// replaced (tests). When none is found after all, false: start-up goes on as an
// ordinary start under the application title "unwanted instance".
bool ActivatePrevInstance(AppContext& ctx);

}  // namespace zev
