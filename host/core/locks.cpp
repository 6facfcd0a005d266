#include "host/lock.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "module_context.h"
#include "read_hold.h"

using host::expect_module_context;

namespace {

// The locks a frame batch holds shared; a few, as the receive path reads a few. A lock
// beyond them is taken and released as usual.
struct ReadHolds {
  bool open = false;
  unsigned count = 0;
  std::array<rwlock_t*, 4> held{};

  rwlock_t** find(const rwlock_t* lock) { return std::find(held.begin(), held.begin() + count, lock); }
  bool holds(const rwlock_t* lock) { return find(lock) != held.begin() + count; }
  void keep(rwlock_t* lock) {
    if (count < held.size()) held[count++] = lock;
  }
  // Gives the hold back at once: a writer waits for it.
  void drop(rwlock_t* lock) {
    std::iter_swap(find(lock), held.begin() + --count);
    lock->impl.unlock_shared();
  }
};

thread_local ReadHolds read_holds;

}  // namespace

namespace host {

void open_read_holds() {
  read_holds.open = true;
  read_holds.count = 0;
}

void close_read_holds() {
  for (unsigned i = 0; i < read_holds.count; ++i) read_holds.held[i]->impl.unlock_shared();
  read_holds.count = 0;
  read_holds.open = false;
}

}  // namespace host

// Within a frame batch a hold is kept while no writer waits; one that waits gets the lock
// between two frames, as it would without the batch.
void read_lock_bh(rwlock_t* lock) {
  expect_module_context();
  const bool writer_waits = lock->writers_waiting.load(std::memory_order_relaxed) != 0;
  if (read_holds.open && read_holds.holds(lock)) {
    if (!writer_waits) return;
    read_holds.drop(lock);
  }
  lock->impl.lock_shared();
  if (read_holds.open && !writer_waits) read_holds.keep(lock);
}
void read_unlock_bh(rwlock_t* lock) {
  if (read_holds.open && read_holds.holds(lock)) return;
  lock->impl.unlock_shared();
}
void write_lock_bh(rwlock_t* lock) {
  expect_module_context();
#ifndef NDEBUG
  if (read_holds.open && read_holds.holds(lock)) {
    std::fputs("host: a lock written by the thread that holds it shared for its frames\n", stderr);
    std::abort();
  }
#endif
  lock->writers_waiting.fetch_add(1, std::memory_order_relaxed);
  lock->impl.lock();
  lock->writers_waiting.fetch_sub(1, std::memory_order_relaxed);
}
void write_unlock_bh(rwlock_t* lock) { lock->impl.unlock(); }

void spin_lock_irqsave(spinlock_t* lock, unsigned long& flags) {
  expect_module_context();
  lock->impl.lock();
  flags = 0;
}
void spin_unlock_irqrestore(spinlock_t* lock, unsigned long) { lock->impl.unlock(); }
void spin_lock(spinlock_t* lock) {
  expect_module_context();
  lock->impl.lock();
}
void spin_unlock(spinlock_t* lock) { lock->impl.unlock(); }
