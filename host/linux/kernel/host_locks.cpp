#include "host_locks.h"

#include <cstdio>
#include <cstdlib>

#include "../core/module_context.h"

namespace linux_host {

namespace {

void check(int rc, const char* what) {
  if (rc == 0) return;
  std::fprintf(stderr, "host: %s failed (%d)\n", what, rc);
  std::abort();
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "host: %s\n", what);
  std::abort();
}

thread_local bool record_lock_held = false;  // the host has one RecordLock

// Before it waits: a second hold by one thread would wait for ever.
void expect_not_held() {
#ifndef NDEBUG
  if (record_lock_held) fail("a module context entered twice by one thread");
#endif
}

}  // namespace

RecordLock::RecordLock() {
  pthread_rwlockattr_t attr;
  check(pthread_rwlockattr_init(&attr), "pthread_rwlockattr_init");
  check(pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP),
        "pthread_rwlockattr_setkind_np");
  check(pthread_rwlock_init(&lock_, &attr), "pthread_rwlock_init");
  pthread_rwlockattr_destroy(&attr);
}

RecordLock::~RecordLock() { pthread_rwlock_destroy(&lock_); }

void RecordLock::lock() {
  expect_not_held();
  check(pthread_rwlock_wrlock(&lock_), "pthread_rwlock_wrlock");
  record_lock_held = true;
}

void RecordLock::unlock() {
  record_lock_held = false;
  check(pthread_rwlock_unlock(&lock_), "pthread_rwlock_unlock");
}

void RecordLock::lock_shared() {
  expect_not_held();
  check(pthread_rwlock_rdlock(&lock_), "pthread_rwlock_rdlock");
  record_lock_held = true;
}

void RecordLock::unlock_shared() { unlock(); }

bool RecordLock::held_here() { return record_lock_held; }

void Rtnl::lock() {
  std::unique_lock guard(mutex_);
  released_.wait(guard, [&] { return !held_; });
  held_ = true;
}

bool Rtnl::try_lock() {
  std::lock_guard guard(mutex_);
  if (held_) return false;
  held_ = true;
  return true;
}

void Rtnl::unlock() {
  {
    std::lock_guard guard(mutex_);
    held_ = false;
  }
  released_.notify_one();
}

}  // namespace linux_host

// Module code on the real host runs in the contexts that hold the record lock: the timer
// loop, the receive threads, the netlink thread, the FUSE threads and linux_host::in_module.
void host::check_module_context() {
  if (!linux_host::RecordLock::held_here())
    linux_host::fail("module code entered outside a module context (see linux_host::in_module)");
}
