// Fast start and the last word: a few advertisements close together when an interface
// starts being advertised, so that its neighbours learn it at once rather than at the next
// interval, and one with a hold time of 0 when it stops, so that they forget it at their
// next sweep rather than after the hold time.
#include "tav.h"

int tav_fast_count = TAV_DEFAULT_FAST_COUNT;
int tav_leave = 1;
timer_list tav_fast_timer;
timer_list tav_fast_new_timer;
std::atomic<boolean> tav_advertising{0};

namespace {

// The expiry of tav_fast_timer while it is pending; guarded by tav_cycle_lock, under which
// the timer is always armed.
ulong tav_fast_timer_due = 0;

bool tick_before(ulong a, ulong b) { return static_cast<long>(a - b) < 0; }

// Arms the timer for `due` unless it is pending for that tick or an earlier one.
void tav_fast_arm_locked(ulong due) {
  if (timer_pending(&tav_fast_timer) && !tick_before(due, tav_fast_timer_due)) return;
  tav_fast_timer_due = due;
  mod_timer(&tav_fast_timer, due);
}

void tav_fast_mark(tav_netdevice* device, int count, ulong due) {
  device->fast_due = due;
  device->fast_left = count;
}

// Sends the record's fast advertisement when it is due; returns whether one is still to come.
bool tav_fast_step(tav_netdevice* device, ulong now) {
  if (device->fast_left <= 0) return false;
  // Waiting for all-multicast: the retry resumes the fast start once it is raised.
  if (device->tav_enabled == TAV_IF_WAITING) return false;
  if (!tav_record_advertised(device)) {
    device->fast_left = 0;
    return false;
  }
  if (!tick_before(now, device->fast_due)) {
    tav_build_one(device, tavcommon->tavHoldTime);
    tav_send_one(device);
    device->valid = 0;
    device->fast_sent_at = now;
    device->fast_due = now + TAV_FAST_SPACING;
    --device->fast_left;
  }
  return device->fast_left > 0;
}

// Sends the fast advertisements due now and arms the timer for the next; the caller holds
// tav_cycle_lock.
void tav_fast_send_locked() {
  if (!tavcommon || !tav_advertising) return;
  const ulong now = jiffies;
  bool more = false;
  ulong next = 0;
  read_guard_bh guard(&tavdevice_lock);
  for (tav_netdevice* device = tavdevice_list; device; device = device->next) {
    if (!tav_fast_step(device, now)) continue;
    const ulong due = device->fast_due;
    if (!more || tick_before(due, next)) next = due;
    more = true;
  }
  if (more) tav_fast_arm_locked(next);
}

// The fast start a new neighbour asked for, on a record that is advertised and not in one.
void tav_fast_for_record(tav_netdevice* device, ulong now) {
  if (!device->fast_wanted.exchange(0)) return;
  if (tav_fast_count <= 0 || device->fast_left > 0 || !tav_record_advertised(device)) return;
  const ulong last = device->fast_sent_at;
  const ulong allowed = last + TAV_FAST_SPACING;
  tav_trace("tav_fast_start: a new neighbour on %s\n", device->name);
  tav_fast_mark(device, tav_fast_count, last != 0 && tick_before(now, allowed) ? allowed : now);
}

}  // namespace

boolean tav_record_advertised(const tav_netdevice* device) {
  return device->tav_enabled == TAV_IF_ON && device->interface_status && !is_dev_inactive_slave(device);
}

void tav_fast_start_locked(tav_netdevice* device) {
  if (!tav_advertising || tav_fast_count <= 0) return;
  tav_trace("tav_fast_start: %d advertisements on %s\n", tav_fast_count, device->name);
  const ulong now = jiffies;
  tav_fast_mark(device, tav_fast_count, now);
  tav_fast_arm_locked(now);
}

void tav_fast_start(tav_netdevice* device) {
  spin_guard_irqsave cycle(&tav_cycle_lock);
  tav_fast_start_locked(device);
}

void tav_fast_resume() {
  spin_guard_irqsave cycle(&tav_cycle_lock);
  tav_fast_arm_locked(jiffies);
}

// The cycle has just sent the first advertisement of every advertised record; the others
// get theirs at once when all-multicast is raised.
void tav_fast_start_all() {
  if (tav_fast_count <= 0) return;
  spin_guard_irqsave cycle(&tav_cycle_lock);
  const ulong now = jiffies;
  bool any = false;
  read_guard_bh guard(&tavdevice_lock);
  for (tav_netdevice* device = tavdevice_list; device; device = device->next) {
    if (tav_record_advertised(device)) {
      tav_fast_mark(device, tav_fast_count - 1, now + TAV_FAST_SPACING);
      any = any || tav_fast_count > 1;
    } else {
      tav_fast_mark(device, device->tav_enabled == TAV_IF_WAITING ? tav_fast_count : 0, now);
    }
  }
  if (any) tav_fast_arm_locked(now + TAV_FAST_SPACING);
}

void tav_fast_send(ulong) {
  tav_trace("tav_fast_send(): Begin\n");
  spin_guard_irqsave cycle(&tav_cycle_lock);
  tav_fast_send_locked();
}

void tav_fast_for_neighbour(tav_netdevice* device) {
  if (tav_fast_count <= 0 || !tav_advertising || device->fast_left > 0) return;
  if (device->fast_wanted.exchange(1)) return;
  mod_timer(&tav_fast_new_timer, jiffies);
}

void tav_fast_for_new(ulong) {
  spin_guard_irqsave cycle(&tav_cycle_lock);
  if (!tavcommon || !tav_advertising) return;
  {
    const ulong now = jiffies;
    read_guard_bh guard(&tavdevice_lock);
    for (tav_netdevice* device = tavdevice_list; device; device = device->next) tav_fast_for_record(device, now);
  }
  tav_fast_send_locked();
}

void tav_leave_one(tav_netdevice* device) {
  device->fast_left = 0;
  if (!tav_leave || !tav_record_advertised(device)) return;
  tav_trace("tav_leave: hold time 0 on %s\n", device->name);
  tav_build_one(device, 0);
  tav_send_one(device);
  device->valid = 0;
}

void tav_leave_all() {
  spin_guard_irqsave cycle(&tav_cycle_lock);
  read_guard_bh guard(&tavdevice_lock);
  for (tav_netdevice* device = tavdevice_list; device; device = device->next) tav_leave_one(device);
}

void tav_fast_reset() {
  tav_advertising = 0;
  if (tav_fast_count < 0 || tav_fast_count > TAV_MAX_FAST_COUNT) {
    printk("<4>TAV: tav_fast_count=%d is outside 0 to %d; using %d\n", tav_fast_count,
           TAV_MAX_FAST_COUNT, TAV_DEFAULT_FAST_COUNT);
    tav_fast_count = TAV_DEFAULT_FAST_COUNT;
  }
  init_timer(&tav_fast_timer);
  tav_fast_timer.function = tav_fast_send;
  init_timer(&tav_fast_new_timer);
  tav_fast_new_timer.function = tav_fast_for_new;
}
