// Hand-filled neighbour entries for the report tests: every piece comes from the host's
// heap, as the receive side's would, and the table is linked and emptied under its lock.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "host/memory.h"
#include "host/sim.h"
#include "tav.h"

namespace reporttest {

using Bytes = std::vector<uchar>;

inline uchar* heap_text(std::string_view text) {
  auto* copy = static_cast<uchar*>(kmalloc(text.size() + 1, GFP_KERNEL));
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

template <size_t N>
void set_field(uchar (&field)[N], std::string_view text) {
  const size_t n = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

// One address record as stored: type, length, address bytes.
struct AddressRecord {
  uchar type;
  Bytes address;
  int length = -1;  // the stored length byte when it differs from the address size
};

inline AddressRecord ip_record(uchar a, uchar b, uchar c, uchar d) { return {1, {a, b, c, d}}; }
inline AddressRecord clns_record(const Bytes& nsap) { return {8, nsap}; }

inline void set_addresses(tav_cache_type* entry, const std::vector<AddressRecord>& records) {
  size_t size = sizeof(tav_addr_info);
  for (const auto& r : records) size += 2 + std::max<size_t>(r.address.size(), TAV_ADDR_RECORD_MAX);
  auto* info = static_cast<tav_addr_info*>(kzalloc(size, GFP_KERNEL));
  info->num_addr = records.size();
  uchar* out = tav_addr_data(info);
  for (const auto& r : records) {
    out[0] = r.type;
    out[1] = static_cast<uchar>(r.length < 0 ? r.address.size() : r.length);
    std::copy(r.address.begin(), r.address.end(), out + 2);
    out += 2 + r.address.size();
  }
  kfree(entry->addr);
  entry->addr = info;
}

inline void set_version(tav_cache_type* entry, std::string_view text) {
  kfree(entry->version);
  entry->version = heap_text(text);
}

// Appends at the tail, so the list reads in the order of the calls.
inline void add_hello(tav_cache_type* entry, Bytes oui, ushort protocol_id, const Bytes& payload,
                      int payload_len = -1) {
  auto* node = static_cast<tav_protocol_hello_info*>(kzalloc(sizeof(tav_protocol_hello_info), GFP_KERNEL));
  auto& h = node->proto_hello;
  std::memcpy(h.oui, oui.data(), 3);
  h.protocolId[0] = static_cast<uchar>(protocol_id >> 8);
  h.protocolId[1] = static_cast<uchar>(protocol_id);
  std::copy_n(payload.begin(), std::min<size_t>(payload.size(), sizeof h.payload), h.payload);
  h.payload_len = static_cast<ushort>(payload_len < 0 ? payload.size() : payload_len);
  tav_protocol_hello_info** tail = &entry->ph_list;
  while (*tail) tail = &(*tail)->next;
  *tail = node;
}

inline void set_domain(tav_cache_type* entry, std::string_view name, boolean received = 1) {
  const size_t n = std::min<size_t>(name.size(), TAV_GRM_DOMAIN_MAX);
  std::memcpy(entry->grm_mgmt_domain, name.data(), n);
  entry->grm_mgmt_domain[n] = '\0';
  entry->grm_mgmt_domain_length = static_cast<ushort>(n);
  entry->received_grm_mgmt_domain = received;
}

inline constexpr ulong kHold153 = 153400;  // "153 400 ticks from now": 153 seconds shown

// The plain entry of the short worked example: name, port, platform, interface, hold time,
// advertisement version 2, duplex not reported.
inline tav_cache_type* new_entry(std::string_view name, net_device* dev, ulong hold_ticks = kHold153) {
  auto* entry = static_cast<tav_cache_type*>(kzalloc(sizeof(tav_cache_type), GFP_KERNEL));
  entry->entry_name = heap_text(name);
  entry->entry_name_len = static_cast<int>(name.size());
  set_field(entry->port_id, "Ethernet0/3");
  entry->port_id_len = 11;
  set_field(entry->platform, "PLAT-A1");
  entry->dev = dev;
  entry->expiration_time = sim::now() + hold_ticks;
  entry->ad_version = 2;
  entry->duplex = 1;
  return entry;
}

// The full entry of the long worked example.
inline tav_cache_type* new_full_entry(net_device* dev) {
  tav_cache_type* entry = new_entry("SW-CORE-1", dev);
  set_addresses(entry, {ip_record(192, 0, 2, 17),
                        clns_record({0x0a, 0x49, 0x00, 0x01, 0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x00})});
  entry->capabilities = 0x29;
  set_version(entry, "ExampleOS 5.2\nBuild 41");
  add_hello(entry, {0x0a, 0x0b, 0x0c}, 0x0112, {0x01, 0x02, 0x03, 0x04});
  set_domain(entry, "lab");
  entry->native_vlan = 10;
  entry->duplex = 3;
  return entry;
}

inline void free_entry(tav_cache_type* entry) {
  kfree(entry->entry_name);
  kfree(entry->version);
  kfree(entry->addr);
  for (tav_protocol_hello_info* node = entry->ph_list; node;) {
    tav_protocol_hello_info* next = node->next;
    kfree(node);
    node = next;
  }
  kfree(entry);
}

// Makes the entry the head of the bucket's chain, as an insertion does.
inline void link_entry(tav_cache_type* entry, int bucket) {
  spin_guard_irqsave guard(&tav_cache_table_lock);
  entry->next = tav_cache_table[bucket];
  tav_cache_table[bucket] = entry;
  tav_cache_entries++;
}

inline void empty_table() {
  spin_guard_irqsave guard(&tav_cache_table_lock);
  for (auto& head : tav_cache_table) {
    while (head) {
      tav_cache_type* next = head->next;
      free_entry(head);
      head = next;
    }
  }
  tav_cache_entries = 0;
}

// A host with two interfaces, a settings record and an empty table; the module is not
// loaded, so the entries here are the only ones.
class HandFilledTable : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    tav_dev_debug = 0;
    tavcommon = new (kzalloc(sizeof(tav_common), GFP_KERNEL)) tav_common{};
    eth0 = sim::add_interface({.name = "eth0"});
    eth1 = sim::add_interface({.name = "eth1"});
  }
  void TearDown() override {
    empty_table();
    kfree(tavcommon);
    tavcommon = nullptr;
    EXPECT_EQ(sim::allocations_outstanding(), 0);
  }
  net_device* eth0 = nullptr;
  net_device* eth1 = nullptr;
};

// Runs a formatter into a room of exactly one entry's size, so that a write past it is
// caught, and checks the length it reports against the zero byte it wrote.
inline std::string format(tav_dump_func_t func, tav_cache_type* entry) {
  std::vector<char> room(TAV_DUMP_ENTRY_ROOM, '\x7f');
  const uint n = func(entry, room.data());
  EXPECT_LT(n, static_cast<uint>(TAV_DUMP_ENTRY_ROOM));
  if (n == 0) return {};
  EXPECT_EQ(room[n], '\0');
  return std::string(room.data(), n);
}

}  // namespace reporttest
