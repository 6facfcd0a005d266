// Read-only views of the module's state, copied out under its own locks.
#include "tav_status.h"

#include <algorithm>
#include <cstring>

#include "tav_rcv.h"
#include "tav_report_text.h"

std::atomic<tav_neighbour_hook_t> tav_neighbour_hook{nullptr};

namespace {

template <size_t N>
int tav_copy_bytes(uchar (&to)[N], const uchar* from, int len) {
  const int kept = std::clamp(len, 0, static_cast<int>(N));
  if (kept) std::memcpy(to, from, static_cast<size_t>(kept));
  return kept;
}

void tav_copy_addresses(const tav_addr_info* addr, tav_status_neighbour* out) {
  if (!addr) return;
  const uchar* record = tav_addr_data(addr);
  for (ulong i = 0; i < addr->num_addr && tav_addr_record_sound(record); i++) {
    if (out->address_count < TAV_STATUS_ADDR_MAX) {
      tav_status_address& a = out->addresses[out->address_count++];
      a.type = record[0];
      a.length = record[1];
      std::memcpy(a.address, record + 2, record[1]);
    }
    out->address_total++;
    record += 2 + record[1];
  }
}

void tav_copy_hellos(const tav_protocol_hello_info* node, tav_status_neighbour* out) {
  for (; node; node = node->next) {
    if (out->hello_count < TAV_STATUS_HELLO_MAX) {
      const tav_protocol_hello_structure& h = node->proto_hello;
      tav_status_hello& copy = out->hellos[out->hello_count++];
      std::memcpy(copy.oui, h.oui, sizeof copy.oui);
      copy.protocol_id = static_cast<ushort>((h.protocolId[0] << 8) | h.protocolId[1]);
      copy.payload_len = std::min<ushort>(h.payload_len, TAV_PROTO_HELLO_PAYLOAD_MAX);
      std::memcpy(copy.payload, h.payload, copy.payload_len);
    }
    out->hello_total++;
  }
}

bool tav_same_bytes(const uchar* a, int a_len, const uchar* b, int b_len) {
  return a_len == b_len && std::memcmp(a, b, static_cast<size_t>(a_len)) == 0;
}

}  // namespace

void tav_status_copy_entry(const tav_cache_type* entry, tav_status_neighbour* out) {
  std::memset(out, 0, sizeof *out);
  if (entry->dev) {
    std::memcpy(out->local_if, entry->dev->name, sizeof out->local_if);
    out->local_if[IFNAMSIZ - 1] = '\0';
    out->ifindex = entry->dev->ifindex;
  }
  out->device_number = entry->device_number;
  if (entry->entry_name) {
    out->device_id_len = tav_name_len(entry);
    out->device_id_terminated = tav_name_len(entry) < tav_name_received_len(entry);
    tav_copy_bytes(out->device_id, entry->entry_name, out->device_id_len);
  }
  out->port_len = tav_copy_bytes(out->port, entry->port_id, tav_port_len(entry));
  out->platform_len = tav_copy_bytes(out->platform, entry->platform, tav_platform_len(entry));
  if (entry->version) {
    out->has_version = 1;
    out->version_len = tav_version_text_len(entry);
    tav_copy_bytes(out->version, entry->version, out->version_len);
  }
  out->capabilities = entry->capabilities;
  tav_copy_addresses(entry->addr, out);
  tav_copy_hellos(entry->ph_list, out);
  out->has_domain = entry->received_grm_mgmt_domain ? 1 : 0;
  if (out->has_domain)
    out->domain_len = tav_copy_bytes(out->domain, reinterpret_cast<const uchar*>(entry->grm_mgmt_domain),
                                     tav_domain_len(entry));
  out->native_vlan = entry->native_vlan;
  out->duplex = entry->duplex;
  out->ad_version = entry->ad_version;
  std::memcpy(out->source_mac, entry->xmit_mac, sizeof out->source_mac);
  const ulong now = jiffies;
  out->seconds_left = entry->expiration_time >= now ? static_cast<long>((entry->expiration_time - now) / HZ) : 0;
  out->seconds_since_change = static_cast<long>((now - entry->changed_at) / HZ);
}

uint tav_status_changes(const tav_status_neighbour& a, const tav_status_neighbour& b) {
  uint changed = 0;
  if (!tav_same_bytes(a.port, a.port_len, b.port, b.port_len)) changed |= TAV_CHANGED_PORT;
  if (!tav_same_bytes(a.platform, a.platform_len, b.platform, b.platform_len)) changed |= TAV_CHANGED_PLATFORM;
  if (a.has_version != b.has_version || a.version_len != b.version_len ||
      !tav_same_bytes(a.version, std::min(a.version_len, TAV_STATUS_VERSION_MAX), b.version,
                      std::min(b.version_len, TAV_STATUS_VERSION_MAX)))
    changed |= TAV_CHANGED_VERSION;
  if (a.capabilities != b.capabilities) changed |= TAV_CHANGED_CAPABILITIES;
  if (a.address_total != b.address_total || a.address_count != b.address_count ||
      std::memcmp(a.addresses, b.addresses, sizeof a.addresses) != 0)
    changed |= TAV_CHANGED_ADDRESSES;
  if (a.hello_total != b.hello_total || a.hello_count != b.hello_count ||
      std::memcmp(a.hellos, b.hellos, sizeof a.hellos) != 0)
    changed |= TAV_CHANGED_HELLOS;
  if (a.has_domain != b.has_domain || !tav_same_bytes(a.domain, a.domain_len, b.domain, b.domain_len))
    changed |= TAV_CHANGED_DOMAIN;
  if (a.native_vlan != b.native_vlan) changed |= TAV_CHANGED_NATIVE_VLAN;
  if (a.duplex != b.duplex) changed |= TAV_CHANGED_DUPLEX;
  if (a.ad_version != b.ad_version) changed |= TAV_CHANGED_AD_VERSION;
  if (std::memcmp(a.source_mac, b.source_mac, sizeof a.source_mac) != 0) changed |= TAV_CHANGED_SOURCE;
  return changed;
}

int tav_status_neighbours(tav_status_neighbour* out, int room) {
  int count = 0;
  tav_table_guard guard;
  for (const tav_cache_type* head : tav_cache_table) {
    for (const tav_cache_type* entry = head; entry; entry = entry->next) {
      if (!tav_entry_shown(entry)) continue;
      if (count < room) tav_status_copy_entry(entry, &out[count]);
      count++;
    }
  }
  return count;
}

namespace {

void tav_copy_text(char* to, size_t room, const char* from) {
  std::snprintf(to, room, "%s", from ? from : "");
}

}  // namespace

int tav_status_settings_get(tav_status_settings* out) {
  std::memset(out, 0, sizeof *out);
  tav_common* common = tavcommon;
  if (!common) return -EINVAL;
  out->hold_time = common->tavHoldTime;
  out->interval = common->tavMessageInterval;
  out->global_run = common->tavGlobalRun;
  out->platform_known = tav_platform_known;
  out->running = out->global_run && common->logical_platform.load() ? 1 : 0;
  out->event_debug = common->tav_event_debug;
  out->pkt_debug = common->tav_pkt_debug;
  out->adj_debug = common->tav_adj_debug;
  out->ip_debug = common->tav_ip_debug;
  out->dev_debug = tav_dev_debug;
  out->max_neighbours = tav_table_bound.load();
  out->refused = tav_cache_refused.load(std::memory_order_relaxed);
  for (int i = 0; i < TRAFFIC_MAX; i++) out->traffic[i] = tavtraffic[i].load(std::memory_order_relaxed);
  {
    spin_guard_irqsave guard(&tav_settings_lock);
    tav_copy_text(out->hostname, sizeof out->hostname, common->hostname);
    const char* serial = common->serial_number.load();
    const char* version = common->logical_version.load();
    const char* platform = common->logical_platform.load();
    out->has_serial = serial ? 1 : 0;
    out->has_version = version ? 1 : 0;
    out->has_platform = platform ? 1 : 0;
    tav_copy_text(out->serial, sizeof out->serial, serial);
    tav_copy_text(out->version, sizeof out->version, version);
    tav_copy_text(out->platform, sizeof out->platform, platform);
    out->map_count = std::clamp(nTotalEthInterfaceNumber, 0, TAV_MAX_ETH_INTERFACES);
    std::memcpy(out->map, EthInterfaces, sizeof out->map);
  }
  tav_table_guard guard;
  out->entries = tav_cache_entries;
  return 0;
}

namespace {

int tav_neighbours_on(const net_device* dev) {
  int count = 0;
  for (const tav_cache_type* head : tav_cache_table)
    for (const tav_cache_type* entry = head; entry; entry = entry->next) count += entry->dev == dev;
  return count;
}

void tav_copy_record(const tav_netdevice* record, tav_status_interface* out) {
  std::memset(out, 0, sizeof *out);
  std::memcpy(out->name, record->device->name, sizeof out->name);
  out->name[IFNAMSIZ - 1] = '\0';
  tav_mapif_hton(out->name, out->advertised_name);
  out->ifindex = record->device->ifindex;
  out->enabled = record->tav_enabled;
  out->up = record->interface_status;
  out->carrier = record->carrier;
  out->has_address = record->addressOnInterface || record->addressFromSetting;
  out->address = record->pbAddress;
  out->port_kind = record->interface_attr ? record->interface_attr : NotASpecialPort;
  out->frames_refused = record->frames_refused.load(std::memory_order_relaxed);
  out->frames_in = record->frames_taken.load(std::memory_order_relaxed) + out->frames_refused;
  out->frames_out = record->frames_out.load(std::memory_order_relaxed);
}

}  // namespace

int tav_status_interfaces(tav_status_interface* out, int room) {
  int count = 0;
  // The cycle writes each record's address and port kind under its lock.
  spin_guard_irqsave cycle(&tav_cycle_lock);
  read_guard_bh devices(&tavdevice_lock);
  for (const tav_netdevice* record = tavdevice_list; record; record = record->next) {
    if (count < room) {
      tav_copy_record(record, &out[count]);
      tav_table_guard table;
      out[count].neighbours = tav_neighbours_on(record->device);
      out[count].neighbour_changes = tav_port_changes(out[count].name);
    }
    count++;
  }
  return count;
}
