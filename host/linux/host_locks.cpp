#include "host_locks.h"

#include <cstdio>
#include <cstdlib>

namespace linux_host {

namespace {

void check(int rc, const char* what) {
  if (rc == 0) return;
  std::fprintf(stderr, "host: %s failed (%d)\n", what, rc);
  std::abort();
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

void RecordLock::lock() { check(pthread_rwlock_wrlock(&lock_), "pthread_rwlock_wrlock"); }
void RecordLock::unlock() { check(pthread_rwlock_unlock(&lock_), "pthread_rwlock_unlock"); }
void RecordLock::lock_shared() { check(pthread_rwlock_rdlock(&lock_), "pthread_rwlock_rdlock"); }
void RecordLock::unlock_shared() { check(pthread_rwlock_unlock(&lock_), "pthread_rwlock_unlock"); }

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
