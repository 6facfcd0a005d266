// The MIB-style format of /proc/net/tav/cache_dump_mib: one block of labelled lines per
// neighbour, every group present, a FALSE flag standing in for a group not received.
#include <cstring>

#include "tav.h"
#include "tav_report_text.h"

namespace {

uint tav_print_addresses_info_mib(tav_text* out, const tav_addr_info* addr) {
  tav_trace("tav_print_addresses_info_mib(): Begin\n");
  if (addr) {
    tav_trace("tav_print_addresses_info_mib() num_addr %ld\n", static_cast<long>(addr->num_addr));
  }
  const uchar* record = addr ? tav_addr_data(addr) : nullptr;
  if (!addr || addr->num_addr == 0 || !tav_addr_record_sound(record)) {
    return tav_text_put(out, "\ntavCacheAddress_received: FALSE");
  }
  const uchar length = record[1];
  uint n = tav_text_put(out, "\ntavCacheAddress_received: TRUE");
  n += tav_text_put_number(out, "\ntavCacheAddressType: ", record[0]);
  n += tav_text_put_number(out, "\ntavCacheAddress_len: ", length);
  n += tav_text_put(out, "\ntavCacheAddress:");
  for (int i = 0; i < length; i++) {
    n += tav_text_put(out, " ");
    n += tav_text_put_hex2(out, record[2 + i]);
  }
  return n;
}

uint tav_print_version_mib(tav_text* out, const tav_cache_type* entry) {
  tav_trace("tav_print_version_mib(): Begin\n");
  if (!entry->version) return tav_text_put(out, "\ntavCacheVersion_received: FALSE");
  uint n = tav_text_put(out, "\ntavCacheVersion_received: TRUE");
  n += tav_text_put_number(out, "\ntavCacheVersion_len: ", tav_version_shown_len(entry));
  n += tav_text_put(out, "\ntavCacheVersion: \n");
  return n + tav_text_put_version(out, entry);
}

// Every entry holds a port and a platform text (possibly empty), so their flags are always
// TRUE.
uint tav_print_text_field_mib(tav_text* out, const char* object, const uchar* text, int len) {
  uint n = tav_text_put(out, "\ntavCache");
  n += tav_text_put(out, object);
  n += tav_text_put(out, "_received: TRUE\ntavCache");
  n += tav_text_put(out, object);
  n += tav_text_put_number(out, "_len: ", len);
  n += tav_text_put(out, "\ntavCache");
  n += tav_text_put(out, object);
  n += tav_text_put(out, ": ");
  return n + tav_text_put_escaped(out, text, static_cast<size_t>(len));
}

uint tav_print_port_id_mib(tav_text* out, const tav_cache_type* entry) {
  tav_trace("tav_print_port_id_mib(): Begin\n");
  return tav_print_text_field_mib(out, "DevicePort", entry->port_id, tav_port_len(entry));
}

uint tav_print_platform_mib(tav_text* out, const tav_cache_type* entry) {
  tav_trace("tav_print_platform_mib(): Begin\n");
  return tav_print_text_field_mib(out, "Platform", entry->platform, tav_platform_len(entry));
}

// The capability word as it travels on the wire, most significant byte first.
uint tav_print_capabilities_info_mib(tav_text* out, ulong capabilities) {
  tav_trace("tav_print_capabilities_info_mib(): Begin\n");
  uint n = tav_text_put(out, "\ntavCacheCapabilities_len: 4\ntavCacheCapabilities:");
  for (int shift = 24; shift >= 0; shift -= 8) {
    n += tav_text_put(out, " ");
    n += tav_text_put_hex2(out, static_cast<uchar>((capabilities >> shift) & 0xff));
  }
  return n;
}

uint tav_print_grm_mgmt_domain_mib(tav_text* out, const tav_cache_type* entry) {
  tav_trace("tav_print_grm_mgmt_domain_mib(): Begin\n");
  if (!entry->received_grm_mgmt_domain) {
    return tav_text_put(out, "\ntavCacheGRMMgmtDomain_received: FALSE");
  }
  uint n = tav_text_put(out, "\ntavCacheGRMMgmtDomain_received: TRUE");
  n += tav_text_put_number(out, "\ntavCacheGRMMgmtDomain_len: ", entry->grm_mgmt_domain_length);
  n += tav_text_put(out, "\ntavCacheGRMMgmtDomain: ");
  return n + tav_text_put_escaped(out, reinterpret_cast<const uchar*>(entry->grm_mgmt_domain),
                                  static_cast<size_t>(tav_domain_len(entry)));
}

}  // namespace

uint tav_dump_one_neighbor_mib(tav_cache_type* entry, char* buf) {
  tav_trace("tav_dump_one_neighbor_mib(): Begin\n");
  if (!tav_entry_shown(entry)) return 0;
  tav_text out = tav_text_start(buf);
  tav_text_put(&out, TAV_ENTRY_SEPARATOR);
  tav_text_put_number(&out, "\ntavCacheIfIndex: ", entry->dev ? entry->dev->ifindex : 0);
  tav_text_put(&out, "\ntavCacheDeviceIndex: ");
  tav_text_put_ulong(&out, entry->device_number);
  tav_print_addresses_info_mib(&out, entry->addr);
  tav_print_version_mib(&out, entry);
  tav_text_put_number(&out, "\ntavCacheDeviceId_len: ", entry->entry_name_len);
  tav_text_put(&out, "\ntavCacheDeviceId: ");
  tav_text_put_escaped(&out, entry->entry_name, static_cast<size_t>(tav_name_len(entry)));
  tav_print_port_id_mib(&out, entry);
  tav_print_platform_mib(&out, entry);
  tav_print_capabilities_info_mib(&out, entry->capabilities);
  tav_print_grm_mgmt_domain_mib(&out, entry);
  tav_text_put_number(&out, "\ntavCacheNativeVLAN: ", entry->native_vlan);
  tav_text_put_number(&out, "\ntavCacheDuplex: ", entry->duplex);
  return tav_text_finish(&out);
}

ssize_t tav_dump_cache_mib(file* f, char* buf, size_t len, loff_t* offset) {
  tav_trace("tav_dump_cache(): Begin\n");
  return tav_dump_cache_internal(f, buf, len, offset, tav_dump_one_neighbor_mib);
}
