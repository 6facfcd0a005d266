// Virtual ticks: time moves only when a test says so.
#include "host/sim.h"
#include "host/timer.h"
#include "sim_host.h"

ulong host_jiffies() { return sim::host().ticks.load(std::memory_order_relaxed); }

void init_timer(timer_list* timer) {
  timer->pending = false;
  timer->fire_at = 0;
}

int mod_timer(timer_list* timer, ulong expires) {
  return sim::host().timers.arm(timer, expires, host_jiffies());
}

int del_timer(timer_list* timer) { return sim::host().timers.cancel(timer); }

int del_timer_sync(timer_list* timer) {
  auto& timers = sim::host().timers;
  const int was_pending = timers.cancel(timer);
  timers.wait_not_running(timer);
  return was_pending;
}

int timer_pending(const timer_list* timer) { return sim::host().timers.pending(timer) ? 1 : 0; }

namespace sim {

void advance_ms(ulong ms) {
  auto& h = host();
  const ulong target = h.ticks.load() + ms * HZ / 1000;
  ulong fire_at = 0;
  while (timer_list* t = h.timers.take_due(target, &fire_at)) {
    if (static_cast<long>(fire_at - h.ticks.load()) > 0) h.ticks.store(fire_at);
    t->function(t->data);
    h.timers.finished(t);
  }
  h.ticks.store(target);
}

ulong now() { return host_jiffies(); }

bool timer_armed(const timer_list* timer) { return host().timers.pending(timer); }

}  // namespace sim
