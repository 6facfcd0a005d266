#include "sim_host.h"

#include <cstdlib>

#include "core/frame_hook.h"
#include "core/module_context.h"
#include "sim_files.h"

namespace sim {

namespace {

std::unique_ptr<Host>& instance() {
  static std::unique_ptr<Host> the_host = std::make_unique<Host>();
  return the_host;
}

}  // namespace

Host& host() { return *instance(); }

void reset() {
  reset_files();
  reset_cpus();
  auto fresh = std::make_unique<Host>();
  fresh->echo_log = std::getenv("TAV_SIM_ECHO_LOG") != nullptr;
  auto& old = instance();
  for (auto& [block, size] : old->blocks) std::free(const_cast<void*>(block));
  old->blocks.clear();
  old->timers.clear();
  old = std::move(fresh);
  tav_handle_frame_hook.store(nullptr);
}

void clear_faults() {
  auto& h = host();
  h.alloc_fault.clear();
  h.copy_fault.clear();
  h.proc_fault.clear();
  h.sysctl_fault.store(false);
}

void fail_proc_after(long n) { host().proc_fault.arm(n); }
void fail_sysctl_register(bool fail) { host().sysctl_fault.store(fail); }

}  // namespace sim

// The tests run module code on the test's thread and on threads of their own: every caller
// is in a module context.
void host::check_module_context() {}
