#include "host/lglock.h"

#include <bit>

#include "module_context.h"

namespace {

constexpr unsigned long cpu_bit(int cpu) { return 1UL << cpu; }

// As spin_lock and spin_unlock, without a call more on the intake's path.
void take(spinlock_t* lock) {
  host::expect_module_context();
  lock->impl.lock();
}
void give(spinlock_t* lock) { lock->impl.unlock(); }

}  // namespace

// The acquire pairs with the release of the mark: a context that finds its processor
// marked sees what every global holder before the mark wrote.
void lg_local_lock(lglock* lg) {
  const int cpu = smp_processor_id();
  if (!(lg->cpus_in_use.load(std::memory_order_acquire) & cpu_bit(cpu))) {
    take(&lg->cpu[0].lock);
    lg->cpus_in_use.fetch_or(cpu_bit(cpu), std::memory_order_release);
    give(&lg->cpu[0].lock);
  }
  take(&lg->cpu[cpu].lock);
}

void lg_local_unlock(lglock* lg) { give(&lg->cpu[smp_processor_id()].lock); }

// In processor order, as every global holder takes them: two never wait for each other.
void lg_global_lock(lglock* lg) {
  take(&lg->cpu[0].lock);
  for (unsigned long rest = lg->cpus_in_use.load(std::memory_order_relaxed) & ~cpu_bit(0); rest; rest &= rest - 1)
    take(&lg->cpu[std::countr_zero(rest)].lock);
}

// Processor 0's last: until then no processor comes into use.
void lg_global_unlock(lglock* lg) {
  for (unsigned long rest = lg->cpus_in_use.load(std::memory_order_relaxed) & ~cpu_bit(0); rest; rest &= rest - 1)
    give(&lg->cpu[std::countr_zero(rest)].lock);
  give(&lg->cpu[0].lock);
}
