// The settings and device records, the interface-name map lookup, and module start and
// stop.
#include <cstdio>
#include <cstring>
#include <new>

#include "tav.h"

int tav_dev_debug = 0;
tav_common* tavcommon = nullptr;
std::atomic<boolean> tav_platform_known{0};
spinlock_t tav_settings_lock;
tav_netdevice* tavdevice_list = nullptr;
rwlock_t tavdevice_lock;
tav_eth EthInterfaces[TAV_MAX_ETH_INTERFACES];
int nTotalEthInterfaceNumber = 0;

const char not_be_advertised_device_names[TAV_NOT_ADVERTISED_COUNT][10] = {"lo", "bond", "brbond",
                                                                          "breth"};

const char* const tav_module_info[] = {
    "description=Orvel Discovery Protocol Support",
    "parmtype=tav_dev_debug:int",
    "parm=tav_dev_debug:Set Debug flag for Orvel Discovery Protocol.",
    "parmtype=tav_max_neighbours:int",
    "parm=tav_max_neighbours:Most neighbours the table holds, 16 to 4096 (default 0: 256, or 4 per interface "
    "when that is more).",
    "parmtype=tav_fast_count:int",
    "parm=tav_fast_count:Advertisements sent 1 s apart when an interface starts, 0 to 10 (default 3).",
    "parmtype=tav_leave:int",
    "parm=tav_leave:Send a hold time of 0 when advertising stops (default 1).",
    "parmtype=tav_mgmt_address:string",
    "parm=tav_mgmt_address:Interface or IPv4 address advertised on ports without an address (default none).",
    nullptr,
};

boolean tav_name_not_advertised(const char* name) {
  for (const auto& prefix : not_be_advertised_device_names)
    if (std::strncmp(name, prefix, std::strlen(prefix)) == 0) return 1;
  return 0;
}

boolean tav_mapif_hton(const char* from, char* to) {
  spin_guard_irqsave guard(&tav_settings_lock);
  const int count = nTotalEthInterfaceNumber;
  for (int i = 0; i < count && i < TAV_MAX_ETH_INTERFACES; ++i) {
    const tav_eth& entry = EthInterfaces[i];
    if (std::strncmp(from, entry.eth_name, sizeof entry.eth_name) == 0 &&
        std::memchr(entry.eth_name, '\0', sizeof entry.eth_name)) {
      // Never more than one tav_name field, whatever the entry holds.
      std::snprintf(to, TAV_MAPPED_NAME_ROOM, "%.*s", TAV_MAPPED_NAME_ROOM - 1, entry.tav_name);
      tav_trace("tav_mapif_hton: %s -> %s\n", entry.eth_name, to);
      return 1;
    }
  }
  std::snprintf(to, TAV_MAPPED_NAME_ROOM, "%s", from);
  return 0;
}

namespace {

inline constexpr int TAV_SCAN_INTERFACES = 10;

tav_common* new_settings_record() {
  void* block = kzalloc(sizeof(tav_common), GFP_KERNEL);
  if (!block) return nullptr;
  auto* common = new (block) tav_common{};
  common->tavHoldTime = TAV_DEFAULT_HOLD_TIME;
  common->tavMessageInterval = TAV_DEFAULT_INTERVAL;
  common->tavGlobalRun = 0;
  common->logical_platform = nullptr;
  common->logical_version = nullptr;
  common->serial_number = nullptr;
  return common;
}

void free_settings_record() {
  tav_common* common = tavcommon;
  tavcommon = nullptr;
  if (!common) return;
  common->~tav_common();
  kfree(common);
}

// Takes every record off the list, then lowers the all-multicast counts the module raised
// and frees them. Called only when no interface event can enter the module.
void free_all_records(bool log_each) {
  tav_netdevice* records = nullptr;
  {
    write_guard_bh guard(&tavdevice_lock);
    records = tavdevice_list;
    tavdevice_list = nullptr;
    tav_device_records = 0;
  }
  while (tav_netdevice* record = records) {
    records = record->next;
    if (log_each) tav_trace("tav_cleanup: Freeing TAV Device %s \n", record->name);
    if (record->allmulti_raised) {
      rtnl_lock();
      dev_set_allmulti(record->device, -1);
      rtnl_unlock();
    }
    tav_free_record(record);
  }
}

void undo_failed_start() {
  del_timer_sync(&tav_multicast_timer);
  del_timer_sync(&tav_fast_timer);
  del_timer_sync(&tav_fast_new_timer);
  free_all_records(false);
  free_settings_record();
}

int scan_interfaces() {
  int result = 0;
  for (int i = 0; i < TAV_SCAN_INTERFACES; ++i) {
    char name[IFNAMSIZ];
    std::snprintf(name, sizeof name, "eth%d", i);
    net_device* dev = dev_get_by_name(name);
    if (!dev) continue;
    result = tav_add_device(dev);
    dev_put(dev);
  }
  return result;
}

// Each timer's callback may re-arm its own timer while we wait, so repeat until all are
// idle and none is running.
void stop_all_timers() {
  timer_list* timers[] = {&tav_timer, &tav_ager_timer, &tav_multicast_timer, &tav_fast_timer, &tav_fast_new_timer, &tav_expiry_timer};
  bool any_pending = true;
  while (any_pending) {
    tav_stop_timer();
    any_pending = false;
    for (timer_list* t : timers) {
      del_timer_sync(t);
      if (timer_pending(t)) any_pending = true;
    }
  }
}

}  // namespace

int init_module() {
  printk("<6>Orvel Discovery Protocol\n");
  tav_reset_settings();
  tav_reset_traffic_report();
  init_timer(&tav_multicast_timer);
  tav_multicast_timer.function = tav_enable_multicast;
  tav_fast_reset();
  tav_clear_counters();
  tav_rcv_reset();
  tav_mgmt_address_check();
  tavcommon = new_settings_record();
  if (!tavcommon) {
    printk(TAV_NO_MEMORY_LINE);
    tav_trace("Failed to MALLOC tavcommon\n");
    return -ENOMEM;
  }
  const int scanned = scan_interfaces();
  if (scanned != 0) {
    undo_failed_start();
    return scanned;
  }
  init_timer(&tav_timer);
  tav_timer.function = tav_timed_out;
  init_timer(&tav_ager_timer);
  tav_ager_timer.function = tav_cache_ager;
  tav_expiry_timer_init();
  const int registered = register_tav_proc();
  if (registered != 0) {
    undo_failed_start();
    return registered;
  }
  register_netdevice_notifier(tav_dev_notifier);
  tav_handle_frame_hook.store(tav_rcv);
  printk("<6>Orvel Discovery Protocol Initialized \n");
  return 0;
}

void cleanup_module() {
  tav_trace("tav_cleanup(): Begin\n");
  tav_handle_frame_hook.store(nullptr);
  synchronize_net();
  unregister_netdevice_notifier(tav_dev_notifier);
  unregister_tav_proc();
  stop_all_timers();
  // Neighbours forget this host at their next sweep instead of after the hold time.
  if (tav_advertising.exchange(0)) tav_leave_all();
  tav_clear_table();
  free_all_records(true);
  free_settings_record();
}
