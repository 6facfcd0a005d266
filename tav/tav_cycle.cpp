// The advertisement cycle and its timers.
#include "tav.h"
#include "tav_state.h"

const int advertisement_version = 1;
timer_list tav_timer;
timer_list tav_ager_timer;
timer_list tav_multicast_timer;
spinlock_t tav_cycle_lock;

namespace {

// The interval times HZ in signed 32-bit arithmetic, widened with its sign.
long interval_ticks(int interval) {
  return static_cast<int32_t>(static_cast<uint32_t>(interval) * static_cast<uint32_t>(HZ));
}

bool any_record_waiting() {
  read_guard_bh guard(&tavdevice_lock);
  for (tav_netdevice* device = tavdevice_list; device; device = device->next)
    if (device->tav_enabled == TAV_IF_WAITING) return true;
  return false;
}

void run_cycle() {
  spin_guard_irqsave cycle(&tav_cycle_lock);
  start_tav();
  send_tav_update();
}

// The LLC PDU (header and buffer) must fit what the interface can carry now.
bool fits_link(const tav_netdevice* device) {
  return device->sizeofTAVBuffer + 3 <= device->device->mtu &&
         device->sizeofTAVBuffer <= device->capacity;
}

}  // namespace

void tav_send_one(tav_netdevice* device) {
  if (!fits_link(device)) {
    printk("<3> *ERROR* TAV: advertisement of %u bytes does not fit the MTU %u of %s; not sent\n",
           device->sizeofTAVBuffer, device->device->mtu, device->name);
    return;
  }
  add_snap_header(device);
  tav_llc_sendpdu(device->device, 14, 0, static_cast<int>(device->sizeofTAVBuffer),
                  device->pTAVBuffer);
  tav_count(TRAFFIC_OUTPUT);
  device->frames_out.fetch_add(1, std::memory_order_relaxed);
  if (advertisement_version == 1) tav_count(TRAFFIC_V1_OUTPUT);
  if (advertisement_version == 2) tav_count(TRAFFIC_V2_OUTPUT);
  tav_trace("send_tav_update: Sending Update to LLC on device: %s\n", device->name);
  if (tavcommon->tav_pkt_debug) {
    char display_name[TAV_NAME_BUF_LEN];
    tav_mapif_hton(device->name, display_name);
    printk("<7>TAV-PA: version %d packet sent out on %s\n", advertisement_version, display_name);
  }
}

int tav_start_timer() {
  const int interval = tavcommon->tavMessageInterval;
  mod_timer(&tav_timer, jiffies + interval_ticks(interval));
  tav_trace("tav_start_timer: Registered Timer Event interval: %d sec\n", interval);
  return 0;
}

int tav_stop_timer() {
  tav_trace("tav_stop_timer(): Begin\n");
  del_timer(&tav_timer);
  tav_ager_stop();
  del_timer(&tav_multicast_timer);
  del_timer(&tav_fast_timer);
  del_timer(&tav_fast_new_timer);
  return 0;
}

int enable_tav() {
  tav_trace("enable_tav(): Begin\n");
  if (!tavcommon->tavGlobalRun || !tavcommon->logical_platform.load()) return 0;
  tav_advertising = 1;
  tav_start_timer();
  run_cycle();
  tav_state_clear_on_enable();
  tav_ager_start();
  tav_fast_start_all();
  // Records registered while the switch was off still wait for all-multicast.
  if (any_record_waiting()) tav_multicast_soon();
  return 0;
}

int disable_tav() {
  tav_trace("disable_tav(): Begin\n");
  tav_stop_timer();
  // The switch is already off, so no cycle still running sends after the last word.
  if (tav_advertising.exchange(0)) tav_leave_all();
  return 0;
}

void tav_timed_out(ulong) {
  tav_trace("tav_timed_out(): Begin\n");
  if (!tavcommon || !tavcommon->tavGlobalRun) return;
  run_cycle();
  tav_start_timer();
}

int add_snap_header(tav_netdevice* device) {
  static constexpr uchar snap[TAV_SNAP_LEN] = {0x00, 0x00, 0x0C, 0x20, 0x00};
  for (uint i = 0; i < TAV_SNAP_LEN; ++i) device->pTAVBuffer[i] = snap[i];
  return 0;
}

int send_tav_update() {
  if (!tavcommon->tavGlobalRun) {
    tav_trace("send_tav_update: TAV is not enabled Globally\n");
    return 0;
  }
  read_guard_bh guard(&tavdevice_lock);
  for (tav_netdevice* device = tavdevice_list; device; device = device->next) {
    if (device->tav_enabled == TAV_IF_ON && device->interface_status && device->valid) tav_send_one(device);
    device->valid = 0;
  }
  return 0;
}
