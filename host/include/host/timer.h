// Ticks and timers. jiffies counts HZ ticks per second. A timer armed for a tick at or
// before the current one fires at the next tick, never in the pass that armed it.
#pragma once

#include "host/types.h"

inline constexpr long HZ = 1000;

ulong host_jiffies();
#define jiffies (host_jiffies())

struct timer_list {
  ulong expires = 0;
  void (*function)(ulong) = nullptr;
  ulong data = 0;
  // Host bookkeeping.
  bool pending = false;
  ulong fire_at = 0;
  ulong sequence = 0;
};

void init_timer(timer_list* timer);
// Arms an idle timer or moves the expiry of a pending one. Returns 1 if it was pending.
int mod_timer(timer_list* timer, ulong expires);
// Removes a pending timer; does not wait for a running callback. Returns 1 if it was pending.
int del_timer(timer_list* timer);
// Removes the timer and waits until its callback is not running anywhere.
int del_timer_sync(timer_list* timer);
int timer_pending(const timer_list* timer);
