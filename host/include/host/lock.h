// Locks. "Bottom halves" and "interrupts" need no more than mutual exclusion here, so
// read_lock_bh is a reader/writer lock and spin_lock_irqsave a mutex.
#pragma once

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "host/types.h"

struct rwlock_t {
  std::shared_mutex impl;
  // Writers waiting for it: a reader that keeps its hold across frames lets go for them,
  // and a new reader lets them go first.
  std::atomic<int> writers_waiting{0};
};
struct spinlock_t {
  std::mutex impl;
};

void read_lock_bh(rwlock_t* lock);
void read_unlock_bh(rwlock_t* lock);
void write_lock_bh(rwlock_t* lock);
void write_unlock_bh(rwlock_t* lock);
void spin_lock_irqsave(spinlock_t* lock, unsigned long& flags);
void spin_unlock_irqrestore(spinlock_t* lock, unsigned long flags);
void spin_lock(spinlock_t* lock);
void spin_unlock(spinlock_t* lock);

// The host's interface-configuration lock. The module's paths in timer, receive and event
// context only try it; module stop, in process context with no event able to enter,
// waits for it.
int rtnl_trylock();
void rtnl_lock();
void rtnl_unlock();

// Scope guards so that no path forgets an unlock.
class read_guard_bh {
 public:
  explicit read_guard_bh(rwlock_t* l) : lock_(l) { read_lock_bh(lock_); }
  ~read_guard_bh() { read_unlock_bh(lock_); }
  read_guard_bh(const read_guard_bh&) = delete;
  read_guard_bh& operator=(const read_guard_bh&) = delete;
 private:
  rwlock_t* lock_;
};

class write_guard_bh {
 public:
  explicit write_guard_bh(rwlock_t* l) : lock_(l) { write_lock_bh(lock_); }
  ~write_guard_bh() { write_unlock_bh(lock_); }
  write_guard_bh(const write_guard_bh&) = delete;
  write_guard_bh& operator=(const write_guard_bh&) = delete;
 private:
  rwlock_t* lock_;
};

class spin_guard_irqsave {
 public:
  explicit spin_guard_irqsave(spinlock_t* l) : lock_(l) { spin_lock_irqsave(lock_, flags_); }
  ~spin_guard_irqsave() { spin_unlock_irqrestore(lock_, flags_); }
  spin_guard_irqsave(const spin_guard_irqsave&) = delete;
  spin_guard_irqsave& operator=(const spin_guard_irqsave&) = delete;
 private:
  spinlock_t* lock_;
  unsigned long flags_ = 0;
};
