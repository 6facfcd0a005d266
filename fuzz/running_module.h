// What the fuzz targets start from: the module loaded and switched on, on a fresh
// simulated host with the interfaces eth0 and eth1.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "host/sim.h"
#include "tav.h"

namespace tav_fuzz {

// A broken property: said, then an abort, which the fuzzer takes for a crash.
[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz target: %s\n", what);
  std::abort();
}

inline bool load_module() {
  sim::reset();
  tav_dev_debug = 0;
  sim::add_interface({.name = "eth0", .ipv4 = "192.0.2.1"});
  sim::add_interface({.name = "eth1", .ipv4 = "192.0.2.2"});
  if (init_module() != 0) fail("the module did not load");
  tavcommon->logical_platform = "FUZZ-MODEL";
  tavcommon->tavGlobalRun = 1;
  enable_tav();
  sim::take_sent();
  sim::take_log();
  return true;
}

}  // namespace tav_fuzz
