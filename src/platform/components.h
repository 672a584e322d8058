#pragma once
// Registration of the outside components at start-up. The shell-menu, popup-menu and
// subclassing components that once had to be registered on every start are this
// program's own code here, so there is nothing to register: the call stays as the
// start-up step it is and does nothing (no process is started).
namespace zev {

void registerComponents();

}  // namespace zev
