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

  bool holds(const rwlock_t* lock) const {
    return std::find(held.begin(), held.begin() + count, lock) != held.begin() + count;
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

void read_lock_bh(rwlock_t* lock) {
  expect_module_context();
  if (read_holds.open && read_holds.holds(lock)) return;
  lock->impl.lock_shared();
  if (read_holds.open && read_holds.count < read_holds.held.size()) read_holds.held[read_holds.count++] = lock;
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
  lock->impl.lock();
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
