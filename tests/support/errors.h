#pragma once
// The runtime error number an operation raises, 0 when it raises none.
#include <functional>

#include "platform/rt_error.h"

namespace zev::test {

inline int errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const RuntimeError& e) {
    return e.number();
  }
  return 0;
}

}  // namespace zev::test
