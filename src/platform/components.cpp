#include "platform/components.h"

namespace zev {

void registerComponents() {}

}  // namespace zev
