// The neighbour report engine and the readable detail format of /proc/net/tav/cache_dump.
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <new>
#include <string_view>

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
// The engine: one snapshot of the whole table per read. Under the table lock the engine
// only copies the entries, but for their expiration times, which refreshes write beside
// it; then it takes the refresh locks too, the whole guard, for as long as reading those
// times takes. The copies are thus the table at that moment, and a reader in a loop stalls
// the intake's refreshes no longer than a walk of the times. It formats the copies after
// letting the lock go.

namespace {

// One entry as the engine copies it: the record with its pieces placed after it, so that
// formatting it reads nothing live. Its interface is a copy too (its name and index), made
// once for the entries that follow on the same interface.
struct tav_dump_copy {
  uint size;       // of this copy with its pieces; the next copy follows it
  int count_over;  // the walk's count where it passed the table's count here, else 0
  const tav_cache_type* from;  // the live entry, while the table is held
  tav_cache_type entry;
};

// The last interface copied, and its copy.
struct tav_dump_dev_copy {
  const net_device* from;
  net_device* copy;
};

// Where the copies go, `room` bytes at `base`. Without a base, or once the room is used
// up, only the bytes the copies take are counted.
struct tav_dump_area {
  char* base;
  size_t room;
  size_t used;
};

constexpr size_t tav_dump_aligned(size_t n) {
  return (n + alignof(tav_dump_copy) - 1) & ~(alignof(tav_dump_copy) - 1);
}

// Room for n bytes in the area; null when it is only counting.
void* tav_dump_take(tav_dump_area* area, size_t n) {
  const size_t taken = tav_dump_aligned(n);
  char* to = area->base && area->used + taken <= area->room ? area->base + area->used : nullptr;
  area->used += taken;
  return to;
}

void* tav_dump_copy_bytes(tav_dump_area* area, const void* from, size_t n) {
  void* to = tav_dump_take(area, n);
  if (to) std::memcpy(to, from, n);
  return to;
}

// A text of `len` bytes and the zero byte after it, as the entry holds it.
uchar* tav_dump_copy_text(tav_dump_area* area, const uchar* text, int len) {
  auto* to = static_cast<uchar*>(tav_dump_take(area, static_cast<size_t>(len) + 1));
  if (!to) return nullptr;
  std::memcpy(to, text, static_cast<size_t>(len));
  to[len] = '\0';
  return to;
}

// The bytes of an address list that the formatters read: the count, then the records up
// to the count or to the first that is not sound, of which they read the head.
size_t tav_dump_addr_bytes(const tav_addr_info* addr) {
  const uchar* start = reinterpret_cast<const uchar*>(addr);
  const uchar* record = tav_addr_data(addr);
  for (ulong i = 0; i < addr->num_addr; i++) {
    if (!tav_addr_record_sound(record)) return static_cast<size_t>(record + 2 - start);
    record += 2 + record[1];
  }
  return static_cast<size_t>(record - start);
}

tav_protocol_hello_info* tav_dump_copy_hellos(tav_dump_area* area, const tav_protocol_hello_info* node) {
  tav_protocol_hello_info* head = nullptr;
  tav_protocol_hello_info** tail = &head;
  for (; node; node = node->next) {
    auto* to = static_cast<tav_protocol_hello_info*>(tav_dump_copy_bytes(area, node, sizeof *node));
    if (!to) continue;
    to->next = nullptr;
    *tail = to;
    tail = &to->next;
  }
  return head;
}

net_device* tav_dump_copy_dev(tav_dump_area* area, tav_dump_dev_copy* last, const net_device* dev) {
  if (!dev) return nullptr;
  if (dev == last->from) return last->copy;  // null only where the area is counting
  void* place = tav_dump_take(area, sizeof(net_device));
  net_device* copy = place ? new (place) net_device{} : nullptr;
  if (copy) {
    std::memcpy(copy->name, dev->name, sizeof copy->name);
    copy->ifindex = dev->ifindex;
  }
  *last = {dev, copy};
  return copy;
}

// The record but its expiration time, which a refresh may be writing: that one is read
// with the refreshes held off (tav_dump_copy_expirations).
constexpr size_t TAV_EXPIRATION_AT = offsetof(tav_cache_type, expiration_time);
constexpr size_t TAV_EXPIRATION_END = TAV_EXPIRATION_AT + sizeof(tav_cache_type::expiration_time);
void tav_dump_copy_but_expiration(tav_cache_type* to, const tav_cache_type* from) {
  auto* to_bytes = reinterpret_cast<char*>(to);
  const auto* from_bytes = reinterpret_cast<const char*>(from);
  std::memcpy(to_bytes, from_bytes, TAV_EXPIRATION_AT);
  std::memcpy(to_bytes + TAV_EXPIRATION_END, from_bytes + TAV_EXPIRATION_END, sizeof *from - TAV_EXPIRATION_END);
}

// Copies one entry with its pieces into the area (or counts what that takes).
tav_dump_copy* tav_dump_copy_entry(tav_dump_area* area, tav_dump_dev_copy* last_dev, const tav_cache_type* entry) {
  const size_t start = area->used;
  auto* copy = static_cast<tav_dump_copy*>(tav_dump_take(area, sizeof(tav_dump_copy)));
  uchar* name = entry->entry_name ? tav_dump_copy_text(area, entry->entry_name, tav_name_received_len(entry)) : nullptr;
  uchar* version = entry->version ? tav_dump_copy_text(area, entry->version, tav_version_len(entry)) : nullptr;
  auto* addr = entry->addr ? static_cast<tav_addr_info*>(tav_dump_copy_bytes(area, entry->addr, tav_dump_addr_bytes(entry->addr)))
                           : nullptr;
  tav_protocol_hello_info* hellos = tav_dump_copy_hellos(area, entry->ph_list);
  net_device* dev = tav_dump_copy_dev(area, last_dev, entry->dev);
  if (!copy) return nullptr;
  tav_dump_copy_but_expiration(&copy->entry, entry);
  copy->from = entry;
  tav_cache_type& e = copy->entry;
  e.next = e.index_next = nullptr;
  e.index_pprev = nullptr;
  e.last_tlvs = nullptr;
  e.last_tlvs_len = 0;
  e.entry_name = name;
  e.version = version;
  e.addr = addr;
  e.ph_list = hellos;
  e.dev = dev;
  copy->size = static_cast<uint>(area->used - start);
  copy->count_over = 0;
  return copy;
}

struct tav_dump_snapshot {
  char* tav_dump_buf;  // the text, `text_entries` rooms long, then the copies
  int text_entries;
  tav_dump_area copies;
  int copied;   // entries copied, in the report's order
  int entries;  // the table's count when it was copied
  long long buf_pos;
  ssize_t error;
};

// With the table held: copies every entry in the report's order, bucket by bucket and in
// chain order, into the area, or counts what that takes. Where a chain holds more entries
// than the table counts, the walk notes it and goes on with the next bucket.
void tav_dump_copy_table(tav_dump_snapshot* snap) {
  int count = 0;
  tav_dump_dev_copy last_dev{nullptr, nullptr};
  for (int bucket = 0; bucket < TAV_CACHE_BUCKETS; bucket++) {
    for (const tav_cache_type* entry = tav_cache_table[bucket]; entry; entry = entry->next) {
      tav_dump_copy* copy = tav_dump_copy_entry(&snap->copies, &last_dev, entry);
      count++;
      if (count > snap->entries) {
        if (copy) copy->count_over = count;
        break;
      }
    }
  }
  snap->copied = count;
}

// A block for the text of the table's count and for the copies the area last counted.
void tav_dump_allocate(tav_dump_snapshot* snap, gfp_t flags) {
  const size_t text = static_cast<size_t>(snap->entries) * TAV_DUMP_ENTRY_ROOM;
  const size_t copies = snap->copies.used;
  kfree(snap->tav_dump_buf);
  snap->tav_dump_buf = static_cast<char*>(kmalloc(text + copies, flags));
  snap->text_entries = snap->entries;
  snap->copies = {snap->tav_dump_buf ? snap->tav_dump_buf + text : nullptr, copies, 0};
  if (snap->tav_dump_buf) return;
  tav_report_event("<7>TAV-EV: TAV can't get memory\n");
  snap->error = -ENOMEM;
}

// The tries of a read: the first counts, the second copies; should the table have grown
// in between, the next counts and copies again, the last allocating with the table held,
// as an atomic allocation may, so that every read ends.
constexpr int TAV_DUMP_TRIES = 3;

// With the table held: copies it into the block held when it has room for it. Returns
// whether the snapshot is done (copied, or failed).
bool tav_dump_copy_locked(tav_dump_snapshot* snap, bool last_try) {
  snap->entries = tav_cache_entries;
  // The table never holds more than its bound; a count above it means a broken table.
  if (snap->entries > tav_table_bound.load()) {
    tav_report_event("<7>TAV-EV: TAV cache has %d entries\n", snap->entries);
    snap->error = -ENOMEM;
    return true;
  }
  const bool has_room = snap->tav_dump_buf && snap->entries <= snap->text_entries;
  if (!has_room) snap->copies = {nullptr, 0, 0};
  snap->copies.used = 0;
  tav_dump_copy_table(snap);
  if (has_room && snap->copies.used <= snap->copies.room) return true;
  if (!last_try) return false;
  tav_dump_allocate(snap, GFP_ATOMIC);
  if (!snap->error) tav_dump_copy_table(snap);
  return true;
}

// With the whole guard: every copy's expiration time, the one field a refresh writes
// without the table lock.
void tav_dump_copy_expirations(tav_dump_snapshot* snap) {
  char* at = snap->copies.base;
  for (int i = 0; i < snap->copied; i++) {
    auto* copy = reinterpret_cast<tav_dump_copy*>(at);
    copy->entry.expiration_time = copy->from->expiration_time;
    at += copy->size;
  }
}

// Every try holds the table lock alone while it walks the table, and so leaves the
// refreshes going: the first only counts what the copies take (the entries' pieces and
// the chains, never an expiration time), the others copy all but the expiration times and,
// once they have copied, hold off the refreshes to read those.
bool tav_dump_try(tav_dump_snapshot* snap, int tries) {
  spin_guard_irqsave table(&tav_cache_table_lock);
  if (!snap->tav_dump_buf) return tav_dump_copy_locked(snap, false);
  const bool done = tav_dump_copy_locked(snap, tries == TAV_DUMP_TRIES);
  if (done && !snap->error) {
    tav_refresh_lock_all();
    tav_dump_copy_expirations(snap);
    tav_refresh_unlock_all();
  }
  return done;
}

tav_dump_snapshot tav_dump_take_snapshot() {
  tav_dump_snapshot snap{};
  for (int tries = 1;; tries++) {
    if (tav_dump_try(&snap, tries)) return snap;
    tav_dump_allocate(&snap, GFP_KERNEL);
    if (snap.error) return snap;
  }
}

// Room for one more entry both in the report buffer and in the reader's buffer. The
// second test is made unsigned, so a reader's buffer shorter than one entry's room holds
// back nothing and the length check after the walk decides the read.
bool tav_dump_room(long long buf_pos, int entries, size_t len) {
  return buf_pos <= static_cast<long long>(entries - 1) * TAV_DUMP_ENTRY_ROOM &&
         static_cast<unsigned long long>(buf_pos) <=
             static_cast<unsigned long long>(len) - TAV_DUMP_ENTRY_ROOM;
}

// Formats the copies in order. Stops at the first that has no room left; entries are
// never cut in the middle.
void tav_dump_walk(tav_dump_snapshot* snap, size_t len, tav_dump_func_t func) {
  char* at = snap->copies.base;
  for (int i = 0; i < snap->copied; i++) {
    auto* copy = reinterpret_cast<tav_dump_copy*>(at);
    if (!tav_dump_room(snap->buf_pos, snap->entries, len)) return;
    snap->buf_pos += func(&copy->entry, snap->tav_dump_buf + snap->buf_pos);
    if (copy->count_over) tav_report_event("<7>TAV-EV: count=%d entries=%d\n", copy->count_over, snap->entries);
    at += copy->size;
  }
}

}  // namespace

ssize_t tav_dump_cache_internal(file*, char* buf, size_t len, loff_t* offset,
                                tav_dump_func_t func) {
  if (offset && *offset > 0) {
    tav_report_event("<7>TAV-EV: TAV invalid argument offset = %lld\n",
                     static_cast<long long>(*offset));
    return -EINVAL;
  }
  tav_dump_snapshot snap = tav_dump_take_snapshot();
  if (snap.error) {
    kfree(snap.tav_dump_buf);
    return snap.error;
  }
  tav_dump_walk(&snap, len, func);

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

// The names' lengths, known when compiling, so that no name is measured per entry.
constexpr auto tav_capability_name_lens = [] {
  std::array<size_t, std::size(tav_capability_names)> lens{};
  for (size_t i = 0; i < lens.size(); i++) lens[i] = std::string_view(tav_capability_names[i].name).size();
  return lens;
}();

uint tav_print_capabilities_info(tav_text* out, ulong capabilities) {
  tav_trace("tav_print_capabilities_info(): Begin\n");
  uint n = tav_text_put(out, ",  Capabilities: ");
  for (size_t i = 0; i < std::size(tav_capability_names); i++) {
    if (!(capabilities & tav_capability_names[i].bit)) continue;
    n += tav_text_put_n(out, tav_capability_names[i].name, tav_capability_name_lens[i]);
    n += tav_text_put(out, " ");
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
