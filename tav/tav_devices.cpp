// The device registry: one record per host interface, kept in step with interface events,
// all-multicast reception with its retry, and the receive entry.
#include <cstring>
#include <new>

#include "tav.h"
#include "tav_status.h"

namespace {

inline constexpr long TAV_MULTICAST_RETRY_SECONDS = 30;
// A register event holds the interface-configuration lock that raising all-multicast needs,
// so its record is retried as soon as the event is over: at the next tick, then a few times
// more in case the host is still busy with the interface, before the 30-second retry.
inline constexpr int TAV_ALLMULTI_QUICK_TRIES = 5;
inline constexpr long TAV_ALLMULTI_QUICK_SPACING = HZ / 10;

notifier_block tav_dev_notifier_block{tav_device_event, nullptr, 0};

bool is_eth_name(const char* name) { return std::strncmp(name, "eth", 3) == 0; }

tav_netdevice* new_record(net_device* dev) {
  void* block = kzalloc(sizeof(tav_netdevice), GFP_KERNEL);
  if (!block) {
    printk(TAV_NO_MEMORY_LINE);
    tav_trace("Failed to MALLOC tavdevice\n");
    return nullptr;
  }
  auto* record = new (block) tav_netdevice{};
  record->device = dev;
  record->name = dev->name;
  record->mtu = dev->mtu;
  record->interface_status = (dev->flags & (IFF_UP | IFF_RUNNING)) ? 1 : 0;
  record->carrier = (dev->flags & IFF_LOWER_UP) ? 1 : 0;
  record->tav_com = tavcommon;
  // Sized for the longest advertisement whatever the MTU, so the encoder never writes past
  // it; the send checks the MTU instead.
  record->capacity = dev->mtu > TAV_MAX_ADVERTISEMENT_LEN ? dev->mtu : TAV_MAX_ADVERTISEMENT_LEN;
  record->pTAVBuffer = static_cast<uchar*>(kzalloc(record->capacity, GFP_KERNEL));
  if (!record->pTAVBuffer) {
    printk(TAV_NO_MEMORY_LINE);
    tav_trace("<2>Failed to MALLOC pTAVBuffer\n");
    kfree(record);
    return nullptr;
  }
  record->tav_enabled = tav_name_not_advertised(dev->name) ? TAV_IF_OFF : TAV_IF_ON;
  return record;
}

tav_netdevice* find_by_name_locked(const char* name) {
  for (tav_netdevice* record = tavdevice_list; record; record = record->next)
    if (std::strcmp(record->name, name) == 0) return record;
  return nullptr;
}

tav_netdevice* find_by_device_locked(const net_device* dev) {
  for (tav_netdevice* record = tavdevice_list; record; record = record->next)
    if (record->device == dev) return record;
  return nullptr;
}

void log_rtnl_busy(const tav_netdevice* record) {
  printk("<3> *ERROR* Failed to acquire rtnl mutex for [%s] \n", record->name);
}

// Raises all-multicast at once when the interface-configuration lock is free; otherwise the
// record waits (TAV_IF_WAITING) for the retry. In a register event the lock is the event's own.
void raise_allmulti_or_wait(tav_netdevice* record, bool registering) {
  if (rtnl_trylock()) {
    dev_set_allmulti(record->device, 1);
    record->allmulti_raised = 1;
    rtnl_unlock();
    return;
  }
  record->tav_enabled = TAV_IF_WAITING;
  if (registering) {
    tav_trace("tav_add_device: [%s] registers under the rtnl mutex; all-multicast once it is free\n",
              record->name);
    record->allmulti_quick_tries = TAV_ALLMULTI_QUICK_TRIES;
    tav_multicast_soon();
    return;
  }
  log_rtnl_busy(record);
  if (!timer_pending(&tav_multicast_timer)) tav_timer_multicast();
}

int add_device(net_device* dev, bool registering) {
  tav_trace("<6>Adding TAV support for device %s\n", dev->name);
  tav_netdevice* record = new_record(dev);
  if (!record) return -ENOMEM;
  {
    write_guard_bh guard(&tavdevice_lock);
    if (find_by_name_locked(record->name)) {
      tav_free_record(record);
      return 0;
    }
    record->next = tavdevice_list;
    tavdevice_list = record;
    tav_bound_follow_interfaces(++tav_device_records);
    if (is_eth_name(record->name)) raise_allmulti_or_wait(record, registering);
  }
  // Removal comes only through the serialised event path, so the record stays valid.
  if (registering) tav_fast_start(record);
  return 0;
}

// One all-multicast try for a waiting record; false when the lock was busy.
bool retry_allmulti(tav_netdevice* record) {
  if (!rtnl_trylock()) return false;
  dev_set_allmulti(record->device, 1);
  record->allmulti_raised = 1;
  record->tav_enabled = TAV_IF_ON;
  record->allmulti_quick_tries = 0;
  rtnl_unlock();
  tav_trace("tav_enable_multicast: Enabled Device [%s] \n", record->name);
  return true;
}

// What a busy lock leaves a waiting record: a quick retry while it has some left, then the
// 30-second one, announced once.
void note_busy(tav_netdevice* record, bool& quick_needed, bool& retry_needed) {
  if (record->allmulti_quick_tries <= 0) {
    retry_needed = true;
    return;
  }
  if (--record->allmulti_quick_tries > 0) {
    quick_needed = true;
    return;
  }
  log_rtnl_busy(record);
  retry_needed = true;
}

void log_link_change(const tav_netdevice* record, const char* state) {
  char display_name[TAV_NAME_BUF_LEN];
  tav_mapif_hton(record->name, display_name);
  if (tavcommon->tav_event_debug) printk("<7>TAV-EV: Interface device %s %s\n", display_name, state);
}

// A port without a link has no neighbours: the mark, set before the removal takes the table,
// keeps frames still queued from before the loss from learning them again.
void follow_link(tav_netdevice* record, net_device* dev, boolean had_carrier) {
  const bool lost = !(record->interface_status && record->carrier);
  record->link_lost = lost ? 1 : 0;
  if (!lost || !record->interface_status || !had_carrier) return;
  log_link_change(record, "no carrier");
  tav_cache_remove_for(dev, TAV_REMOVED_NO_CARRIER);
}

}  // namespace

notifier_block* tav_dev_notifier = &tav_dev_notifier_block;
int tav_device_records;

void tav_free_record(tav_netdevice* record) {
  kfree(record->pTAVBuffer);
  record->~tav_netdevice();
  kfree(record);
}

int tav_add_device(net_device* dev) { return add_device(dev, false); }

int tav_add_registered_device(net_device* dev) { return add_device(dev, true); }

int tav_del_device(net_device* dev) {
  tav_trace("<6>Deleting TAV support for device %s\n", dev->name);
  tav_netdevice* record = nullptr;
  {
    // The write lock waits out every reader (receive, build, send) still using the record;
    // once it is unlinked no new frame from the interface reaches the intake.
    write_guard_bh guard(&tavdevice_lock);
    for (tav_netdevice** link = &tavdevice_list; *link; link = &(*link)->next) {
      if ((*link)->device == dev) {
        record = *link;
        *link = record->next;
        record->next = nullptr;
        --tav_device_records;
        break;
      }
    }
  }
  // Only now can no new entry for the interface appear, so none outlives it.
  tav_cache_remove_for(dev, TAV_REMOVED_GONE);
  if (!record) {
    printk("<3> *ERROR* Can't find device to remove [%s]\n", dev->name);
    return 0;
  }
  // Events arrive with the interface-configuration lock held: the raise is matched here.
  if (record->allmulti_raised) dev_set_allmulti(dev, -1);
  tav_free_record(record);
  return 0;
}

int tav_device_event(notifier_block*, unsigned long event, void* ptr) {
  auto* dev = static_cast<net_device*>(ptr);
  tav_trace("tav_device_event(): Begin. Recieved event from %s device\n", dev->name);
  if (std::strcmp(dev->name, "lo") == 0) return NOTIFY_DONE;
  tav_netdevice* record = nullptr;
  {
    read_guard_bh guard(&tavdevice_lock);
    record = find_by_device_locked(dev);
  }
  // Removal comes only through this serialised event path, so the record stays valid.
  const boolean had_carrier = record ? record->carrier.load() : 0;
  if (record && event != NETDEV_UNREGISTER) record->carrier = (dev->flags & IFF_LOWER_UP) ? 1 : 0;
  switch (event) {
    case NETDEV_UP:
      if (record) {
        record->interface_status = 1;
        record->link_lost = record->carrier ? 0 : 1;
        log_link_change(record, "up");
        tav_fast_start(record);
      }
      break;
    case NETDEV_CHANGE:
      if (record) follow_link(record, dev, had_carrier);
      break;
    case NETDEV_CARRIER_UP:
      if (record) {
        follow_link(record, dev, had_carrier);
        tav_fast_start(record);
      }
      break;
    case NETDEV_DOWN:
      if (record) {
        record->interface_status = 0;
        record->link_lost = 1;
        log_link_change(record, "down");
        tav_cache_remove_for(dev, TAV_REMOVED_DOWN);
      }
      break;
    case NETDEV_REGISTER:
      tav_add_registered_device(dev);
      break;
    case NETDEV_UNREGISTER:
      tav_del_device(dev);
      break;
    default:
      break;
  }
  return NOTIFY_DONE;
}

sk_buff* tav_rcv(sk_buff* skb, net_device*, packet_type*, net_device* orig_dev) {
  if (tavcommon && tavcommon->tavGlobalRun) {
    read_guard_bh guard(&tavdevice_lock);
    for (tav_netdevice* record = tavdevice_list; record; record = record->next) {
      if (record->device == orig_dev && record->tav_enabled == TAV_IF_ON) {
        const tav_intake_result taken = tav_take_packet_on(skb, record);
        if (taken == TAV_INTAKE_REFUSED) record->frames_refused.fetch_add(1, std::memory_order_relaxed);
        // A new neighbour hears us at once.
        if (taken == TAV_INTAKE_LEARNT) tav_fast_for_neighbour(record);
        break;
      }
    }
  }
  kfree_skb(skb);
  return nullptr;
}

int tav_timer_multicast() {
  mod_timer(&tav_multicast_timer, jiffies + TAV_MULTICAST_RETRY_SECONDS * HZ);
  tav_trace("tav_timer_multicast: Registered Multicast Timer Event interval: %d sec\n",
            static_cast<int>(TAV_MULTICAST_RETRY_SECONDS));
  return 0;
}

void tav_multicast_soon() { mod_timer(&tav_multicast_timer, jiffies); }

void tav_enable_multicast(ulong) {
  tav_trace("tav_enable_multicast: Received Multicast Timer Event\n");
  if (!tavcommon || !tavcommon->tavGlobalRun) return;
  bool retry_needed = false;
  bool quick_needed = false;
  bool resumed = false;
  {
    write_guard_bh guard(&tavdevice_lock);
    for (tav_netdevice* record = tavdevice_list; record; record = record->next) {
      if (record->tav_enabled != TAV_IF_WAITING) continue;
      if (!retry_allmulti(record)) {
        note_busy(record, quick_needed, retry_needed);
        continue;
      }
      if (record->fast_left > 0) {
        record->fast_due = jiffies;
        resumed = true;
      }
    }
  }
  if (quick_needed)
    mod_timer(&tav_multicast_timer, jiffies + TAV_ALLMULTI_QUICK_SPACING);
  else if (retry_needed && !timer_pending(&tav_multicast_timer))
    tav_timer_multicast();
  if (resumed) tav_fast_resume();
}
