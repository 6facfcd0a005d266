#include "cpus.h"

#include "host/smp.h"

int host::take_cpu() {
  this_cpu = 0;
  return 0;
}

void linux_host::run_as_receive_thread(unsigned index) { host::this_cpu = static_cast<int>(index % NR_CPUS); }
