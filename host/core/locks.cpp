#include "host/lock.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "module_context.h"
#include "read_hold.h"

using host::expect_module_context;

namespace {

// The locks a frame batch holds shared; a few, as the receive path reads a few. A lock
// beyond them is taken and released as usual. Each hold counts the sections (read_lock_bh
// to read_unlock_bh) open on it, so that it is given back to a waiting writer only between
// two of them, never under a section that still reads what the lock guards.
struct ReadHolds {
  struct Hold {
    rwlock_t* lock;
    unsigned sections;
  };
  bool open = false;
  unsigned count = 0;
  std::array<Hold, 4> held{};

  Hold* find(const rwlock_t* lock) {
    Hold* end = held.begin() + count;
    Hold* it = std::find_if(held.begin(), end, [lock](const Hold& h) { return h.lock == lock; });
    return it == end ? nullptr : it;
  }
  bool keep(rwlock_t* lock) {
    if (count == held.size()) return false;
    held[count++] = {lock, 1};
    return true;
  }
  // Gives the hold back at once: a writer waits for it.
  void drop(Hold* hold) {
    rwlock_t* lock = hold->lock;
    *hold = held[--count];
    lock->impl.unlock_shared();
  }
};

thread_local ReadHolds read_holds;

// The read sections this thread has open on its own shared holds (outside a batch's), so
// that a new section waits for a waiting writer while a nested one does not: it would wait
// for a writer that waits for this thread. The module nests few; past the room a section
// takes no turn behind writers.
struct OpenReads {
  struct Open {
    const rwlock_t* lock;
    unsigned sections;
  };
  unsigned count = 0;
  std::array<Open, 8> open{};
  bool room_lost = false;

  Open* find(const rwlock_t* lock) {
    Open* end = open.begin() + count;
    Open* it = std::find_if(open.begin(), end, [lock](const Open& o) { return o.lock == lock; });
    return it == end ? nullptr : it;
  }
  // Whether this thread reads under the lock already.
  bool reading(const rwlock_t* lock) { return room_lost || find(lock) != nullptr; }
  void opened(const rwlock_t* lock) {
    if (Open* o = find(lock)) {
      ++o->sections;
    } else if (count < open.size()) {
      open[count++] = {lock, 1};
    } else {
      room_lost = true;
    }
  }
  void closed(const rwlock_t* lock) {
    Open* o = find(lock);
    if (!o) return;
    if (--o->sections == 0) *o = open[--count];
    if (count == 0) room_lost = false;
  }
};

thread_local OpenReads open_reads;

// The lock itself lets readers in beside one another however long a writer has waited; a
// new reader lets a waiting writer go first, as the kernel's reader/writer locks do, so
// that readers that take it again and again (the receive threads, a frame at a time)
// cannot keep a writer out.
void take_shared(rwlock_t* lock) {
  if (!open_reads.reading(lock))
    while (lock->writers_waiting.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  lock->impl.lock_shared();
  open_reads.opened(lock);
}

void give_shared(rwlock_t* lock) {
  open_reads.closed(lock);
  lock->impl.unlock_shared();
}

}  // namespace

namespace host {

void open_read_holds() {
  read_holds.open = true;
  read_holds.count = 0;
}

void close_read_holds() {
  for (unsigned i = 0; i < read_holds.count; ++i) read_holds.held[i].lock->impl.unlock_shared();
  read_holds.count = 0;
  read_holds.open = false;
}

}  // namespace host

// Within a frame batch a hold is kept while no writer waits; one that waits gets the lock
// between two frames, as it would without the batch. A section opened inside another one
// on the same lock reads on under the hold, as a nested read lock does in the kernel.
void read_lock_bh(rwlock_t* lock) {
  expect_module_context();
  const bool writer_waits = lock->writers_waiting.load(std::memory_order_relaxed) != 0;
  if (read_holds.open) {
    if (ReadHolds::Hold* hold = read_holds.find(lock)) {
      if (hold->sections > 0 || !writer_waits) {
        ++hold->sections;
        return;
      }
      read_holds.drop(hold);
    }
  }
  if (read_holds.open && !writer_waits) {
    lock->impl.lock_shared();
    if (!read_holds.keep(lock)) open_reads.opened(lock);  // no room: a section of its own
    return;
  }
  take_shared(lock);
}
// A section of a lock held for the batch closes on the hold; one that the batch did not
// keep (a writer waited, or there was no room) lets go of its own shared hold.
void read_unlock_bh(rwlock_t* lock) {
  if (read_holds.open) {
    if (ReadHolds::Hold* hold = read_holds.find(lock); hold && hold->sections > 0) {
      --hold->sections;
      return;
    }
  }
  give_shared(lock);
}
void write_lock_bh(rwlock_t* lock) {
  expect_module_context();
#ifndef NDEBUG
  if (read_holds.open && read_holds.find(lock)) {
    std::fputs("host: a lock written by the thread that holds it shared for its frames\n", stderr);
    std::abort();
  }
#endif
  lock->writers_waiting.fetch_add(1, std::memory_order_acq_rel);
  lock->impl.lock();
  lock->writers_waiting.fetch_sub(1, std::memory_order_release);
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
