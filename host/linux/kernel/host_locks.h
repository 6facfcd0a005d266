// The host's own locks.
//
// RecordLock keeps the interface records still while module code runs: every context that
// calls into the module (timer passes, received frames, file calls, start and stop) holds
// it shared; the netlink thread holds it exclusively while it changes records and
// delivers interface events. It prefers writers, so a flood of frames cannot starve
// interface changes, and it is never taken twice by one thread (debug builds abort when
// it is: the second shared hold would wait behind a waiting writer for ever).
//
// A thread that holds it, shared or exclusive, is in a module context; the host API's
// lock functions check that in debug builds (host::check_module_context).
//
// Rtnl is the interface-configuration lock of the host API. The netlink thread takes it
// after RecordLock; module contexts take it inside their shared hold.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <mutex>

namespace linux_host {

class RecordLock {
 public:
  RecordLock();
  ~RecordLock();
  RecordLock(const RecordLock&) = delete;
  RecordLock& operator=(const RecordLock&) = delete;

  void lock();
  void unlock();
  void lock_shared();
  void unlock_shared();

  // Whether the calling thread holds it.
  static bool held_here();

 private:
  pthread_rwlock_t lock_;
};

class Rtnl {
 public:
  void lock();
  bool try_lock();
  void unlock();

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
};

}  // namespace linux_host
