// Processors.
#pragma once

#include <sched.h>

// The processor the caller runs on now (it may move at once after): for per-processor
// data whose updates are atomic anyway, so that a move costs sharing, never a count.
inline int raw_smp_processor_id() {
  const int cpu = sched_getcpu();
  return cpu < 0 ? 0 : cpu;
}
