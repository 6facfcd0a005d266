// Rate limits for log lines that a neighbour's frames can cause, after the kernel's
// ratelimited printk: a burst of lines per period, then silence, then one line saying how
// many were held back.
#include "tav.h"

namespace {

// Opens a new period when the current one is over; returns the lines held back in it.
int tav_ratelimit_roll(tav_ratelimit_state* rs, ulong now) {
  if (rs->begin == 0) rs->begin = now;
  if (now - rs->begin < static_cast<ulong>(rs->interval)) return 0;
  const int missed = rs->missed;
  rs->begin = now;
  rs->printed = 0;
  rs->missed = 0;
  return missed;
}

void tav_ratelimit_report(const tav_ratelimit_state* rs, int missed) {
  if (missed > 0) printk("<4>TAV: %d \"%s\" lines suppressed\n", missed, rs->kind);
}

}  // namespace

boolean tav_ratelimit(tav_ratelimit_state* rs) {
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
