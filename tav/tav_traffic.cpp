// Traffic counters and their report. (Being written.)
#include "tav.h"

std::atomic<ulong> tavtraffic[TRAFFIC_MAX];

void tav_clear_counters() {
  for (auto& counter : tavtraffic) counter.store(0, std::memory_order_relaxed);
}
ssize_t tav_dump_traffic(file*, char*, size_t, loff_t*) { return 0; }
void tav_reset_traffic_report() {}
