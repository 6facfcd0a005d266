// The pending timers of a host, in expiry order. Both backends keep one.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <tuple>

#include "host/timer.h"

namespace host {

class TimerList {
 public:
  // Arms or moves `t`; an expiry at or before `now` fires at the next tick.
  int arm(timer_list* t, ulong expires, ulong now);
  int cancel(timer_list* t);
  bool pending(const timer_list* t) const;
  // Takes the earliest timer that falls due at or before `now` off the list and marks it
  // running; the caller runs it and then calls finished(). `fire_at` gets the tick it was
  // due at, read under the list's lock: another thread may arm the timer again at once.
  timer_list* take_due(ulong now, ulong* fire_at = nullptr);
  void finished(timer_list* t);
  // Waits until `t` is not running on another thread.
  void wait_not_running(const timer_list* t);
  std::optional<ulong> next_fire_at() const;
  void clear();

 private:
  using Key = std::tuple<ulong, ulong, timer_list*>;
  mutable std::mutex mutex_;
  std::condition_variable done_;
  std::set<Key> queue_;
  ulong sequence_ = 0;
  timer_list* running_ = nullptr;
  std::thread::id runner_;
};

}  // namespace host
