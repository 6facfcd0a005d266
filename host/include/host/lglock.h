// Local/global locks: a spinlock per processor. A context takes the lock of its own
// processor (lg_local_lock), so that contexts on different processors share no lock line;
// a context that must exclude them all takes every processor's (lg_global_lock). Local
// holders thus run side by side, and none beside a global holder.
//
// The global side takes only the locks of the processors that took theirs locally since
// the lock was made, so that it costs what the processors in use cost, not NR_CPUS. A
// processor's first local lock marks it in use under processor 0's lock, which the global
// side holds throughout: no processor comes into use while a global holder has its locks,
// and a processor's first local lock waits for processor 0's holder, if there is one.
#pragma once

#include <atomic>

#include "host/lock.h"
#include "host/smp.h"

struct lglock {
  struct alignas(64) cpu_lock {
    spinlock_t lock;
  };
  cpu_lock cpu[NR_CPUS];
  // A bit per processor in use; processor 0 always is. Read by every local holder, set
  // once per processor: on a line of its own.
  alignas(64) std::atomic<unsigned long> cpus_in_use{1};
};
static_assert(NR_CPUS <= 64, "a bit per processor in lglock::cpus_in_use");

void lg_local_lock(lglock* lg);
void lg_local_unlock(lglock* lg);
void lg_global_lock(lglock* lg);
void lg_global_unlock(lglock* lg);
