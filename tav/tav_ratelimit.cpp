// Rate limits for log lines that a neighbour's frames can cause, after the kernel's
// ratelimited printk: a burst of lines per period, then silence, then one line saying how
// many were held back.
#include "tav.h"

namespace {

// Opens a new period when the current one is over; returns the lines held back in it.
int tav_ratelimit_roll(tav_ratelimit_state* rs, ulong now) {
  if (rs->begin == 0) rs->begin = now;
  if (now - rs->begin < static_cast<ulong>(rs->interval)) return 0;
  rs->begin = now;
  rs->printed = 0;
  // Taken and reset at once: a line counted beside the lock meanwhile goes to one period.
  return rs->missed.exchange(0);
}

// The period goes on and its burst is spent: the line is held back.
bool tav_ratelimit_spent(const tav_ratelimit_state* rs, ulong now) {
  const ulong begin = rs->begin.load(std::memory_order_relaxed);
  return begin != 0 && now - begin < static_cast<ulong>(rs->interval) &&
         rs->printed.load(std::memory_order_relaxed) >= rs->burst;
}

void tav_ratelimit_report(const tav_ratelimit_state* rs, int missed) {
  if (missed > 0) printk("<4>TAV: %d \"%s\" lines suppressed\n", missed, rs->kind);
}

}  // namespace

boolean tav_ratelimit(tav_ratelimit_state* rs) {
  if (tav_ratelimit_spent(rs, jiffies)) {
    rs->missed.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
  int missed = 0;
  boolean allowed = 0;
  {
    spin_guard_irqsave guard(&rs->lock);
    missed = tav_ratelimit_roll(rs, jiffies);
    if (rs->printed < rs->burst) {
      rs->printed++;
      allowed = 1;
    } else {
      rs->missed++;
    }
  }
  tav_ratelimit_report(rs, missed);
  return allowed;
}

void tav_ratelimit_flush(tav_ratelimit_state* rs) {
  int missed = 0;
  {
    spin_guard_irqsave guard(&rs->lock);
    if (rs->missed > 0) missed = tav_ratelimit_roll(rs, jiffies);
  }
  tav_ratelimit_report(rs, missed);
}
