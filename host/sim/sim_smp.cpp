// Processors: the thread that made the host runs as processor 0, and every other thread
// that runs module code as the next one in the order they first ask, wrapping past
// NR_CPUS. A test that starts no threads thus has one processor; one that starts threads
// gives each its own, the same in every run.
#include <atomic>

#include "host/smp.h"
#include "sim_host.h"

namespace {

std::atomic<int> next_cpu{1};

}  // namespace

int host::take_cpu() {
  this_cpu = next_cpu.fetch_add(1, std::memory_order_relaxed) % NR_CPUS;
  return this_cpu;
}

void sim::reset_cpus() {
  next_cpu.store(1, std::memory_order_relaxed);
  host::this_cpu = 0;
}
