// The neighbour report engine and the readable detail format of /proc/net/tav/cache_dump.
#include <cerrno>
#include <cstring>

#include "host/memory.h"
#include "host/uaccess.h"
#include "tav.h"
#include "tav_nt.h"
#include "tav_report_text.h"

#define tav_report_event(...)                                  \
  do {                                                         \
    if (tavcommon && tavcommon->tav_event_debug) printk(__VA_ARGS__); \
  } while (0)

// ---------------------------------------------------------------------------------------
// The engine: one snapshot of the whole table per read, taken under the table lock.

namespace {

struct tav_dump_snapshot {
  char* tav_dump_buf;
  long long buf_pos;
  int entries;
  ssize_t error;
};

// Room for one more entry both in the report buffer and in the reader's buffer. The
// second test is made unsigned, so a reader's buffer shorter than one entry's room holds
// back nothing and the length check after the walk decides the read.
bool tav_dump_room(long long buf_pos, int entries, size_t len) {
  return buf_pos <= static_cast<long long>(entries - 1) * TAV_DUMP_ENTRY_ROOM &&
         static_cast<unsigned long long>(buf_pos) <=
             static_cast<unsigned long long>(len) - TAV_DUMP_ENTRY_ROOM;
}

// Formats every reported entry, bucket by bucket, into `snap`. Stops at the first entry
// that has no room left; entries are never cut in the middle.
void tav_dump_walk(tav_dump_snapshot* snap, size_t len, tav_dump_func_t func) {
  int count = 0;
  for (int bucket = 0; bucket < TAV_CACHE_BUCKETS; bucket++) {
    tav_cache_type* next = nullptr;
    for (tav_cache_type* entry = tav_cache_table[bucket]; entry; entry = next) {
      next = entry->next;
      if (!tav_dump_room(snap->buf_pos, snap->entries, len)) return;
      count++;
      snap->buf_pos += func(entry, snap->tav_dump_buf + snap->buf_pos);
      if (count > snap->entries) {
        tav_report_event("<7>TAV-EV: count=%d entries=%d\n", count, snap->entries);
        break;
      }
    }
  }
}

// The count is read under the lock, so the buffer is sized for the table that is walked.
tav_dump_snapshot tav_dump_take_snapshot(size_t len, tav_dump_func_t func) {
  tav_dump_snapshot snap{nullptr, 0, 0, 0};
  tav_table_guard guard;
  snap.entries = tav_cache_entries;
  // The table never holds more than its bound; a count above it means a broken table.
  if (snap.entries > tav_table_bound.load()) {
    tav_report_event("<7>TAV-EV: TAV cache has %d entries\n", snap.entries);
    snap.error = -ENOMEM;
    return snap;
  }
  snap.tav_dump_buf = static_cast<char*>(
      kmalloc(static_cast<size_t>(snap.entries) * TAV_DUMP_ENTRY_ROOM, GFP_ATOMIC));
  if (!snap.tav_dump_buf) {
    tav_report_event("<7>TAV-EV: TAV can't get memory\n");
    snap.error = -ENOMEM;
    return snap;
  }
  tav_dump_walk(&snap, len, func);
  return snap;
}

}  // namespace

ssize_t tav_dump_cache_internal(file*, char* buf, size_t len, loff_t* offset,
                                tav_dump_func_t func) {
  if (offset && *offset > 0) {
    tav_report_event("<7>TAV-EV: TAV invalid argument offset = %lld\n",
                     static_cast<long long>(*offset));
    return -EINVAL;
  }
  tav_dump_snapshot snap = tav_dump_take_snapshot(len, func);
  if (snap.error) return snap.error;

  ssize_t result = static_cast<ssize_t>(snap.buf_pos);
  if (static_cast<unsigned long long>(snap.buf_pos) > len ||
      snap.buf_pos > static_cast<long long>(snap.entries) * TAV_DUMP_ENTRY_ROOM) {
    tav_report_event("<7>TAV-EV: TAV internal error buf_pos %lld len %zu\n", snap.buf_pos, len);
    result = -EINVAL;
  } else if (copy_to_user(buf, snap.tav_dump_buf, static_cast<unsigned long>(snap.buf_pos))) {
    tav_report_event("<7>TAV-EV: TAV: Failed to copy to user\n");
    result = -EFAULT;
  }
  kfree(snap.tav_dump_buf);
  return result;
}

ssize_t tav_dump_cache(file* f, char* buf, size_t len, loff_t* offset) {
  tav_trace("tav_dump_cache(): Begin\n");
  return tav_dump_cache_internal(f, buf, len, offset, tav_dump_one_neighbor);
}

// ---------------------------------------------------------------------------------------
// The detail format: one readable block per neighbour.

namespace {

uint tav_print_ip(tav_text* out, const uchar* address) {
  tav_trace("tav_print_ip(): Begin\n");
  uint n = tav_text_put_number(out, "\n  IP address: ", address[0]);
  for (int i = 1; i < IP_ADDR_LEN; i++) n += tav_text_put_number(out, ".", address[i]);
  return n;
}

// The first stored byte is not shown; a dot goes before every even index from 4 on.
uint tav_print_clns(tav_text* out, const uchar* address, uchar length) {
  tav_trace("tav_print_clns(): Begin\n");
  uint n = tav_text_put(out, "\n  CLNS address: ");
  for (int i = 1; i < length; i++) {
    if (i >= 4 && i % 2 == 0) n += tav_text_put(out, ".");
    n += tav_text_put_hex2(out, address[i]);
  }
  return n;
}

constexpr uchar TAV_ADDR_TYPE_IP = 1;
constexpr uchar TAV_ADDR_TYPE_CLNS = 8;

uint tav_print_one_address(tav_text* out, const uchar* record) {
  tav_trace("tav_print_one_address(): Begin\n");
  const uchar type = record[0];
  const uchar length = record[1];
  const uchar* address = record + 2;
  if (type == TAV_ADDR_TYPE_IP && length >= IP_ADDR_LEN) return tav_print_ip(out, address);
  if (type == TAV_ADDR_TYPE_CLNS) return tav_print_clns(out, address, length);
  return 0;
}

uint tav_print_addresses_info(tav_text* out, const tav_addr_info* addr) {
  tav_trace("tav_print_addresses_info(): Begin\n");
  if (!addr) return 0;
  tav_trace("tav_print_addresses_info() num_addr %ld\n", static_cast<long>(addr->num_addr));
  uint n = 0;
  const uchar* record = tav_addr_data(addr);
  for (ulong i = 0; i < addr->num_addr && tav_addr_record_sound(record); i++) {
    n += tav_print_one_address(out, record);
    record += 2 + record[1];
  }
  return n;
}

uint tav_print_capabilities_info(tav_text* out, ulong capabilities) {
  tav_trace("tav_print_capabilities_info(): Begin\n");
  uint n = tav_text_put(out, ",  Capabilities: ");
  for (const auto& cap : tav_capability_names) {
    if (capabilities & cap.bit) n += tav_text_put(out, cap.name) + tav_text_put(out, " ");
  }
  return n;
}

uint tav_print_one_protocol_hello(tav_text* out, const tav_protocol_hello_structure& hello) {
  uint n = tav_text_printf(out, "\nProtocol Hello:  OUI=0x%02x%02x%02x, Protocol ID=0x%04x",
                           hello.oui[0], hello.oui[1], hello.oui[2],
                           (hello.protocolId[0] << 8) | hello.protocolId[1]);
  n += tav_text_put_number(out, "; payload len=", hello.payload_len);
  if (hello.payload_len >= 1 && hello.payload_len <= TAV_PROTO_HELLO_PAYLOAD_MAX) {
    n += tav_text_put(out, ", value=");
    for (int i = 0; i < hello.payload_len; i++) n += tav_text_put_hex2(out, hello.payload[i]);
  }
  return n;
}

uint tav_print_protocol_hellos(tav_text* out, const tav_protocol_hello_info* ph_list) {
  tav_trace("tav_print_protocol_hellos(): Begin\n");
  uint n = 0;
  for (const tav_protocol_hello_info* node = ph_list; node; node = node->next) {
    n += tav_print_one_protocol_hello(out, node->proto_hello);
  }
  return n;
}

uint tav_print_grm_mgmt_domain(tav_text* out, const tav_cache_type* entry) {
  tav_trace("tav_print_grm_mgmt_domain(): Begin\n");
  if (entry->received_grm_mgmt_domain != 1) return 0;
  uint n = tav_text_put(out, "\nGRM Management Domain: '");
  n += tav_text_put_escaped(out, reinterpret_cast<const uchar*>(entry->grm_mgmt_domain), tav_domain_len(entry));
  return n + tav_text_put(out, "'");
}

uint tav_print_native_vlan(tav_text* out, ushort native_vlan) {
  tav_trace("tav_print_native_vlan(): Begin\n");
  if (native_vlan == 0) return 0;
  return tav_text_put_number(out, "\nNative VLAN: ", native_vlan);
}

constexpr ushort TAV_DUPLEX_HALF = 2;
constexpr ushort TAV_DUPLEX_FULL = 3;

uint tav_print_duplex(tav_text* out, ushort duplex) {
  tav_trace("tav_print_duplex(): Begin\n");
  if (duplex == TAV_DUPLEX_HALF) return tav_text_put(out, "\nDuplex: half");
  if (duplex == TAV_DUPLEX_FULL) return tav_text_put(out, "\nDuplex: full");
  return 0;
}

// The interface's name field is a fixed array; never read past it.
int tav_dev_name_len(const net_device* dev) { return dev ? tav_field_len(dev->name) : 0; }
const char* tav_dev_name(const net_device* dev) { return dev ? dev->name : ""; }

void tav_print_identity(tav_text* out, const tav_cache_type* entry) {
  tav_text_put(out, TAV_ENTRY_SEPARATOR);
  tav_text_put(out, "\nDevice ID: ");
  tav_text_put_escaped(out, entry->entry_name, tav_name_len(entry));
  tav_text_put(out, "\nEntry address(es): ");
  tav_print_addresses_info(out, entry->addr);
  tav_text_put(out, "\nPlatform: ");
  tav_text_put_escaped(out, entry->platform, tav_platform_len(entry));
  tav_print_capabilities_info(out, entry->capabilities);
  tav_text_put(out, "\nInterface: ");
  tav_text_put_n(out, tav_dev_name(entry->dev), static_cast<size_t>(tav_dev_name_len(entry->dev)));
  tav_text_put(out, ",  Port ID (outgoing port): ");
  tav_text_put_escaped(out, entry->port_id, tav_port_len(entry));
  tav_text_put(out, "\nHoldtime : ");
  tav_text_put_ulong(out, (entry->expiration_time - jiffies) / HZ);
  tav_text_put(out, " sec");
}

void tav_print_version(tav_text* out, const tav_cache_type* entry) {
  if (!entry->version) return;
  tav_text_put(out, "\n\nVersion :\n");
  tav_text_put_version(out, entry);
}

}  // namespace

uint tav_dump_one_neighbor(tav_cache_type* entry, char* buf) {
  tav_trace("tav_dump_one_neighbor(): Begin\n");
  if (!tav_entry_shown(entry)) return 0;
  tav_text out = tav_text_start(buf);
  tav_print_identity(&out, entry);
  tav_print_version(&out, entry);
  tav_text_put(&out, "\n");
  tav_text_put_number(&out, "\nadvertisement version: ", entry->ad_version);
  tav_print_protocol_hellos(&out, entry->ph_list);
  tav_print_grm_mgmt_domain(&out, entry);
  tav_print_native_vlan(&out, entry->native_vlan);
  tav_print_duplex(&out, entry->duplex);
  return tav_text_finish(&out);
}
