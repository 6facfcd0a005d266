#include "host/lock.h"

#include "module_context.h"

using host::expect_module_context;

void read_lock_bh(rwlock_t* lock) {
  expect_module_context();
  lock->impl.lock_shared();
}
void read_unlock_bh(rwlock_t* lock) { lock->impl.unlock_shared(); }
void write_lock_bh(rwlock_t* lock) {
  expect_module_context();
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
