// The event loop that runs the timers: one thread, epoll over a timerfd set to the
// earliest expiry, so that an idle host wakes only when a timer falls due.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "../core/timer_list.h"
#include "fd.h"

namespace linux_host {

// jiffies: milliseconds of CLOCK_MONOTONIC (HZ is 1000).
ulong monotonic_ticks();

// While one lives, jiffies on this thread is the tick it was made at: a receive thread
// reads the clock once for a whole block of frames, as the kernel's jiffies stands still
// while a batch of frames is taken in.
class HeldTick {
 public:
  HeldTick();
  ~HeldTick();
  HeldTick(const HeldTick&) = delete;
  HeldTick& operator=(const HeldTick&) = delete;
};

class TimerLoop {
 public:
  std::string start();
  void stop();

  int arm(timer_list* t, ulong expires);
  int cancel(timer_list* t);
  int cancel_sync(timer_list* t);
  bool pending(const timer_list* t) const { return timers_.pending(t); }

  ulong passes() const { return passes_.load(); }
  long late_max_us() const { return late_max_us_.load(); }
  void reset_lateness() { late_max_us_.store(0); }

 private:
  void run();
  void run_due_timers();
  void set_wakeup();
  void note_lateness(ulong due_tick);

  host::TimerList timers_;
  std::mutex wakeup_mutex_;  // orders the reading of the next expiry with setting it
  FileDescriptor epoll_;
  FileDescriptor timerfd_;
  StopSignal stop_;
  std::thread thread_;
  std::atomic<ulong> passes_{0};
  std::atomic<long> late_max_us_{0};
};

}  // namespace linux_host
