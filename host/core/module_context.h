// The check behind "module code runs only in a module context", shared by both hosts.
#pragma once

namespace host {

// Each host defines it. The real host aborts with a line on stderr when the calling thread
// holds no module context (its record lock); the simulated host, whose tests run module
// code on threads of their own, accepts every caller.
void check_module_context();

// Called by every lock function of the host API, which all module code takes on its way
// in (views, reports, settings, timers, frames, interface events), so that a path into the
// module that forgot its context fails the first test that takes it. Debug builds only.
inline void expect_module_context() {
#ifndef NDEBUG
  check_module_context();
#endif
}

}  // namespace host
