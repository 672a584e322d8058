#pragma once
// Pieces shared by the source files of the bin page.
#include "bin/bin_page.h"
#include "platform/rt_error.h"

namespace zev {

// Marks the bin as busy with one kind of change for the lifetime of the scope.
class BinPage::BusyScope {
 public:
  BusyScope(BinPage& page, Busy what) : page_(page), what_(what), had_((page.busy_ & what) != 0) {
    page_.busy_ |= what;
  }
  ~BusyScope() {
    if (!had_) page_.busy_ &= ~unsigned(what_);
  }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  BinPage& page_;
  Busy what_;
  bool had_;
};

// Runs an event handler's body; an error that reaches it is reported with the
// generic message, so that no error leaves a handler.
template <class F>
void BinPage::guarded(F&& f) {
  try {
    f();
  } catch (const RuntimeError& e) {
    report(e);
  }
}

}  // namespace zev
