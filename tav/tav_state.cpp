// The neighbour table's image for a restart: taken at stop, read back at start.
#include "tav_state.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "host/memory.h"
#include "tav_rcv.h"
#include "tav_report_text.h"

namespace {

constexpr uchar TAV_STATE_MAGIC[8] = {'T', 'A', 'V', 'S', 'T', 'A', 'T', 'E'};
// An advertisement's hold time is one byte of seconds: no entry holds longer.
constexpr ulong TAV_STATE_TICKS_MAX = 255 * HZ;
// The longest text a TLV can carry, and the most address records (sub-fields of at least
// 5 bytes) or protocol hellos (TLVs of at least 9 bytes) that many bytes can hold.
constexpr uint TAV_STATE_TEXT_MAX = 0xFFFF - TAV_TLV_HEAD_LEN;
constexpr uint TAV_STATE_ADDR_MAX = TAV_STATE_TEXT_MAX / 5;
constexpr uint TAV_STATE_HELLO_MAX = TAV_STATE_TEXT_MAX / 9;
constexpr size_t TAV_STATE_PORT_FIELD = sizeof(tav_cache_type::port_id);
constexpr size_t TAV_STATE_PLATFORM_FIELD = sizeof(tav_cache_type::platform);
constexpr size_t TAV_STATE_DOMAIN_FIELD = sizeof(tav_cache_type::grm_mgmt_domain);

std::atomic<boolean> tav_state_kept{0};

constexpr std::array<uint, 256> tav_crc_table() {
  std::array<uint, 256> table{};
  for (uint n = 0; n < 256; n++) {
    uint c = n;
    for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr std::array<uint, 256> TAV_CRC_TABLE = tav_crc_table();

// ---------------------------------------------------------------------------------------
// Writing. Without a buffer the writer only counts, so one walk sizes the image and a
// second one fills it.

struct tav_state_out {
  uchar* buf;
  size_t pos;
};

void tav_put_bytes(tav_state_out* out, const void* bytes, size_t n) {
  if (out->buf && n) std::memcpy(out->buf + out->pos, bytes, n);
  out->pos += n;
}

void tav_put_number(tav_state_out* out, u64 value, int bytes) {
  for (int i = bytes - 1; i >= 0; i--) {
    const uchar b = static_cast<uchar>(value >> (8 * i));
    tav_put_bytes(out, &b, 1);
  }
}

size_t tav_addr_bytes(const tav_addr_info* list) {
  const uchar* start = tav_addr_data(list);
  const uchar* record = start;
  for (ulong i = 0; i < list->num_addr && tav_addr_record_sound(record); i++) record += 2 + record[1];
  return static_cast<size_t>(record - start);
}

ulong tav_hello_count(const tav_protocol_hello_info* node) {
  ulong n = 0;
  for (; node; node = node->next) n++;
  return n;
}

void tav_put_entry(tav_state_out* out, const tav_cache_type* e, ulong now) {
  const size_t if_len = strnlen(e->dev->name, IFNAMSIZ - 1);
  tav_put_number(out, if_len, 1);
  tav_put_bytes(out, e->dev->name, if_len);
  tav_put_number(out, static_cast<uint>(e->dev->ifindex), 4);
  tav_put_number(out, std::min(e->expiration_time - now, TAV_STATE_TICKS_MAX), 4);
  tav_put_number(out, e->device_number, 8);
  tav_put_number(out, e->ad_version, 1);
  tav_put_bytes(out, e->xmit_mac, sizeof e->xmit_mac);
  tav_put_number(out, e->capabilities, 4);
  tav_put_number(out, e->native_vlan, 2);
  tav_put_number(out, e->duplex, 2);
  tav_put_number(out, e->port_id_len, 1);
  tav_put_bytes(out, e->port_id, TAV_STATE_PORT_FIELD);
  tav_put_number(out, e->platform_len, 1);
  tav_put_bytes(out, e->platform, TAV_STATE_PLATFORM_FIELD);
  tav_put_number(out, e->received_grm_mgmt_domain ? 1 : 0, 1);
  tav_put_number(out, e->grm_mgmt_domain_length, 1);
  tav_put_bytes(out, e->grm_mgmt_domain, TAV_STATE_DOMAIN_FIELD);
  tav_put_number(out, static_cast<uint>(e->entry_name_len), 4);
  tav_put_bytes(out, e->entry_name, static_cast<size_t>(e->entry_name_len));
  const size_t version_len = e->version ? static_cast<size_t>(tav_version_len(e)) : 0;
  tav_put_number(out, e->version ? 1 : 0, 1);
  tav_put_number(out, version_len, 4);
  tav_put_bytes(out, e->version, version_len);
  const size_t addr_len = e->addr ? tav_addr_bytes(e->addr) : 0;
  tav_put_number(out, e->addr ? 1 : 0, 1);
  tav_put_number(out, e->addr ? e->addr->num_addr : 0, 4);
  tav_put_number(out, addr_len, 4);
  if (e->addr) tav_put_bytes(out, tav_addr_data(e->addr), addr_len);
  tav_put_number(out, tav_hello_count(e->ph_list), 2);
  for (const tav_protocol_hello_info* node = e->ph_list; node; node = node->next) {
    const tav_protocol_hello_structure& h = node->proto_hello;
    tav_put_bytes(out, h.oui, sizeof h.oui);
    tav_put_bytes(out, h.protocolId, sizeof h.protocolId);
    tav_put_number(out, h.payload_len, 1);
    tav_put_bytes(out, h.payload, h.payload_len);
  }
}

// Whether the packed records are `count` records as the address decoder writes them, to
// the last byte.
bool tav_addr_list_sound(std::span<const uchar> records, uint count) {
  size_t pos = 0;
  for (uint i = 0; i < count; i++) {
    if (records.size() - pos < 2 || !tav_addr_record_valid(records[pos], records[pos + 1])) return false;
    if (records.size() - pos - 2 < records[pos + 1]) return false;
    pos += 2 + records[pos + 1];
  }
  return pos == records.size();
}

// Only what the reader takes back: a named entry still held, on an interface, with a device
// number given out, texts and lists no longer than a TLV can carry, and address records as
// the decoder writes them (the intake stores nothing else).
bool tav_entry_saved(const tav_cache_type* e, ulong next_device_number) {
  return tav_entry_shown(e) && e->dev && e->device_number >= 1 && e->device_number < next_device_number &&
         e->entry_name_len >= 0 && static_cast<uint>(e->entry_name_len) <= TAV_STATE_TEXT_MAX &&
         (!e->version || static_cast<uint>(tav_version_len(e)) <= TAV_STATE_TEXT_MAX) &&
         (!e->addr || (e->addr->num_addr <= TAV_STATE_ADDR_MAX &&
                       tav_addr_list_sound({tav_addr_data(e->addr), tav_addr_bytes(e->addr)},
                                           static_cast<uint>(e->addr->num_addr)))) &&
         tav_hello_count(e->ph_list) <= TAV_STATE_HELLO_MAX;
}

// The body: every saved entry in report order. Returns how many.
uint tav_put_body(tav_state_out* out, ulong now, ulong next_device_number) {
  uint count = 0;
  for (const tav_cache_type* head : tav_cache_table)
    for (const tav_cache_type* e = head; e; e = e->next)
      if (tav_entry_saved(e, next_device_number)) {
        tav_put_entry(out, e, now);
        count++;
      }
  return count;
}

void tav_put_header(tav_state_out* out, uint count, ulong now, ulong next_device_number, size_t body_len) {
  const boolean ran = tavcommon && tavcommon->tavGlobalRun && tavcommon->logical_platform.load();
  tav_put_bytes(out, TAV_STATE_MAGIC, sizeof TAV_STATE_MAGIC);
  tav_put_number(out, TAV_STATE_FORMAT, 2);
  tav_put_number(out, ran ? TAV_STATE_PROTOCOL_RAN : 0, 2);
  tav_put_number(out, count, 4);
  tav_put_number(out, now, 8);
  tav_put_number(out, next_device_number, 8);
  tav_put_number(out, body_len, 4);
  tav_put_number(out, tav_state_crc32({out->buf + TAV_STATE_HEADER_LEN, body_len}), 4);
}

// ---------------------------------------------------------------------------------------
// Reading: every read is bounded by the image; one that would pass its end marks the
// reader bad and yields zeros.

struct tav_state_in {
  std::span<const uchar> bytes;
  size_t pos;
  bool bad;
};

std::span<const uchar> tav_get_bytes(tav_state_in* in, size_t n) {
  if (in->bad || n > in->bytes.size() - in->pos) {
    in->bad = true;
    return {};
  }
  const std::span<const uchar> out = in->bytes.subspan(in->pos, n);
  in->pos += n;
  return out;
}

u64 tav_get_number(tav_state_in* in, int bytes) {
  const std::span<const uchar> b = tav_get_bytes(in, static_cast<size_t>(bytes));
  u64 value = 0;
  for (uchar c : b) value = (value << 8) | c;
  return value;
}

struct tav_state_header {
  ushort format;
  ushort flags;
  uint count;
  ulong saved_at;
  ulong next_device_number;
  uint body_len;
  uint crc;
};

tav_state_header tav_get_header(tav_state_in* in) {
  tav_state_header h{};
  tav_get_bytes(in, sizeof TAV_STATE_MAGIC);
  h.format = static_cast<ushort>(tav_get_number(in, 2));
  h.flags = static_cast<ushort>(tav_get_number(in, 2));
  h.count = static_cast<uint>(tav_get_number(in, 4));
  h.saved_at = tav_get_number(in, 8);
  h.next_device_number = tav_get_number(in, 8);
  h.body_len = static_cast<uint>(tav_get_number(in, 4));
  h.crc = static_cast<uint>(tav_get_number(in, 4));
  return h;
}

// One entry of the image, its pieces pointing into the image.
struct tav_state_entry {
  char ifname[IFNAMSIZ];
  int ifindex;
  ulong ticks_left;
  ulong device_number;
  uchar ad_version;
  std::span<const uchar> mac;
  uint capabilities;
  ushort native_vlan;
  ushort duplex;
  uchar port_len;
  std::span<const uchar> port;
  uchar platform_len;
  std::span<const uchar> platform;
  uchar domain_received;
  uchar domain_len;
  std::span<const uchar> domain;
  std::span<const uchar> name;
  uchar has_version;
  std::span<const uchar> version;
  uchar has_addr;
  uint num_addr;
  std::span<const uchar> addr;
  uint hello_count;
  std::span<const uchar> hellos;  // each: OUI, protocol ID, payload length, payload
};

// A fixed text field as the decoders leave it: the text's length within the field, a NUL
// after the text and in the field's last byte.
bool tav_field_sound(std::span<const uchar> field, uchar len) {
  return len < field.size() && field[len] == 0 && field.back() == 0;
}

// One protocol hello of the image, its pieces pointing into it.
struct tav_state_hello {
  std::span<const uchar> oui;
  std::span<const uchar> protocol_id;
  std::span<const uchar> payload;
};

// Reads the next hello, checked for a payload that fits its room.
tav_state_hello tav_get_hello(tav_state_in* in) {
  tav_state_hello h;
  h.oui = tav_get_bytes(in, sizeof(tav_protocol_hello_structure::oui));
  h.protocol_id = tav_get_bytes(in, sizeof(tav_protocol_hello_structure::protocolId));
  const uchar payload_len = static_cast<uchar>(tav_get_number(in, 1));
  if (payload_len > TAV_PROTO_HELLO_PAYLOAD_MAX) in->bad = true;
  h.payload = tav_get_bytes(in, payload_len);
  return h;
}

// Reads the hellos' bytes, each checked as tav_get_hello reads it.
std::span<const uchar> tav_get_hellos(tav_state_in* in, uint count) {
  const size_t start = in->pos;
  for (uint i = 0; i < count && !in->bad; i++) tav_get_hello(in);
  return in->bad ? std::span<const uchar>{} : in->bytes.subspan(start, in->pos - start);
}

void tav_get_interface(tav_state_in* in, tav_state_entry* e) {
  const uchar len = static_cast<uchar>(tav_get_number(in, 1));
  const std::span<const uchar> name = tav_get_bytes(in, len);
  // A name cut short by the image's end leaves no bytes to look into.
  if (in->bad || len == 0 || len >= IFNAMSIZ || std::memchr(name.data(), '\0', name.size())) in->bad = true;
  std::memset(e->ifname, 0, sizeof e->ifname);
  if (!in->bad) std::memcpy(e->ifname, name.data(), len);
  e->ifindex = static_cast<int>(tav_get_number(in, 4));
}

void tav_get_texts(tav_state_in* in, tav_state_entry* e) {
  e->port_len = static_cast<uchar>(tav_get_number(in, 1));
  e->port = tav_get_bytes(in, TAV_STATE_PORT_FIELD);
  e->platform_len = static_cast<uchar>(tav_get_number(in, 1));
  e->platform = tav_get_bytes(in, TAV_STATE_PLATFORM_FIELD);
  e->domain_received = static_cast<uchar>(tav_get_number(in, 1));
  e->domain_len = static_cast<uchar>(tav_get_number(in, 1));
  e->domain = tav_get_bytes(in, TAV_STATE_DOMAIN_FIELD);
  const uint name_len = static_cast<uint>(tav_get_number(in, 4));
  if (name_len > TAV_STATE_TEXT_MAX) in->bad = true;
  e->name = tav_get_bytes(in, name_len);
  e->has_version = static_cast<uchar>(tav_get_number(in, 1));
  const uint version_len = static_cast<uint>(tav_get_number(in, 4));
  if (version_len > TAV_STATE_TEXT_MAX || (!e->has_version && version_len)) in->bad = true;
  e->version = tav_get_bytes(in, version_len);
}

void tav_get_lists(tav_state_in* in, tav_state_entry* e) {
  e->has_addr = static_cast<uchar>(tav_get_number(in, 1));
  e->num_addr = static_cast<uint>(tav_get_number(in, 4));
  const uint addr_len = static_cast<uint>(tav_get_number(in, 4));
  if (e->num_addr > TAV_STATE_ADDR_MAX || addr_len > e->num_addr * TAV_ADDR_RECORD_MAX ||
      (!e->has_addr && (e->num_addr || addr_len)))
    in->bad = true;
  e->addr = tav_get_bytes(in, addr_len);
  e->hello_count = static_cast<uint>(tav_get_number(in, 2));
  if (e->hello_count > TAV_STATE_HELLO_MAX) in->bad = true;
  e->hellos = tav_get_hellos(in, e->hello_count);
}

// Whether every field holds what the intake and the decoders can store.
bool tav_entry_sound(const tav_state_entry& e, const tav_state_header& h) {
  return e.ticks_left <= TAV_STATE_TICKS_MAX && e.device_number >= 1 && e.device_number < h.next_device_number &&
         (e.ad_version == 1 || e.ad_version == 2) && e.duplex >= 1 && e.duplex <= 3 &&
         e.port_len <= TAV_PORT_ID_MAX && tav_field_sound(e.port, e.port_len) &&
         e.platform_len <= TAV_PLATFORM_MAX && tav_field_sound(e.platform, e.platform_len) &&
         e.domain_received <= 1 && e.domain_len <= TAV_GRM_DOMAIN_MAX && tav_field_sound(e.domain, e.domain_len) &&
         e.has_version <= 1 && e.has_addr <= 1 && tav_addr_list_sound(e.addr, e.num_addr);
}

// Reads the next entry; false when the image does not hold a sound one there.
bool tav_get_entry(tav_state_in* in, const tav_state_header& h, tav_state_entry* e) {
  tav_get_interface(in, e);
  e->ticks_left = tav_get_number(in, 4);
  e->device_number = tav_get_number(in, 8);
  e->ad_version = static_cast<uchar>(tav_get_number(in, 1));
  e->mac = tav_get_bytes(in, ETH_ALEN);
  e->capabilities = static_cast<uint>(tav_get_number(in, 4));
  e->native_vlan = static_cast<ushort>(tav_get_number(in, 2));
  e->duplex = static_cast<ushort>(tav_get_number(in, 2));
  tav_get_texts(in, e);
  tav_get_lists(in, e);
  return !in->bad && tav_entry_sound(*e, h);
}

// ---------------------------------------------------------------------------------------
// Re-creating entries.

bool tav_make_lists(const tav_state_entry& s, tav_cache_type* e) {
  if (s.has_addr) {
    e->addr = static_cast<tav_addr_info*>(kmalloc(sizeof(tav_addr_info) + s.addr.size(), GFP_KERNEL));
    if (!e->addr) return false;
    e->addr->num_addr = s.num_addr;
    if (!s.addr.empty()) std::memcpy(tav_addr_data(e->addr), s.addr.data(), s.addr.size());
  }
  tav_protocol_hello_info** tail = &e->ph_list;
  tav_state_in in{s.hellos, 0, false};
  for (uint i = 0; i < s.hello_count; i++) {
    const tav_state_hello read = tav_get_hello(&in);
    if (in.bad) return false;
    auto* node = static_cast<tav_protocol_hello_info*>(kzalloc(sizeof(tav_protocol_hello_info), GFP_KERNEL));
    if (!node) return false;
    tav_protocol_hello_structure& h = node->proto_hello;
    tav_copy_field(read.oui, h.oui);
    tav_copy_field(read.protocol_id, h.protocolId);
    tav_copy_field(read.payload, h.payload);
    h.payload_len = static_cast<ushort>(read.payload.size());
    *tail = node;
    tail = &node->next;
  }
  return true;
}

void tav_fill_fields(const tav_state_entry& s, tav_cache_type* e, net_device* dev, ulong saved_at) {
  e->dev = dev;
  e->expiration_time = saved_at + s.ticks_left;
  e->device_number = s.device_number;
  e->ad_version = s.ad_version;
  tav_copy_field(s.mac, e->xmit_mac);
  e->capabilities = s.capabilities;
  e->native_vlan = s.native_vlan;
  e->duplex = s.duplex;
  tav_copy_field(s.port, e->port_id);
  e->port_id_len = e->port_text_len = s.port_len;
  tav_copy_field(s.platform, e->platform);
  e->platform_len = s.platform_len;
  e->received_grm_mgmt_domain = s.domain_received;
  tav_copy_field(s.domain, e->grm_mgmt_domain);
  e->grm_mgmt_domain_length = e->domain_text_len = s.domain_len;
  e->entry_name_len = static_cast<int>(s.name.size());
  e->version_len = static_cast<int>(s.version.size());
}

// A new entry from the image's record, not yet in the table; null when memory is short.
tav_cache_type* tav_make_entry(const tav_state_entry& s, net_device* dev, ulong saved_at) {
  auto* e = static_cast<tav_cache_type*>(kzalloc(sizeof(tav_cache_type), GFP_KERNEL));
  if (!e) return nullptr;
  tav_fill_fields(s, e, dev, saved_at);
  e->changed_at = jiffies;  // the image keeps no change time: learnt again now
  e->entry_name = tav_copy_text(s.name, GFP_KERNEL);
  e->version = s.has_version ? tav_copy_text(s.version, GFP_KERNEL) : nullptr;
  if (!e->entry_name || (s.has_version && !e->version) || !tav_make_lists(s, e)) {
    tav_delete_cache_entry(e);
    return nullptr;
  }
  return e;
}

// The interface an entry was heard on, when it is still there, the same one, and up.
net_device* tav_entry_interface(const tav_state_entry& s) {
  net_device* dev = dev_get_by_name(s.ifname);
  if (!dev) return nullptr;
  const bool same = dev->ifindex == s.ifindex && (dev->flags & IFF_UP);
  dev_put(dev);
  return same ? dev : nullptr;
}

struct tav_restore_counts {
  int restored;
  int expired;
  int no_interface;
  int over_bound;
  int duplicate;
};

int tav_state_ignored(const char* why) {
  printk("<4>TAV: neighbour state ignored: %s\n", why);
  return -EINVAL;
}

// Why a header cannot be used, or null.
const char* tav_header_fault(const tav_state_in& in, const tav_state_header& h, std::span<const uchar> image) {
  if (in.bad) return "truncated header";
  if (std::memcmp(image.data(), TAV_STATE_MAGIC, sizeof TAV_STATE_MAGIC) != 0) return "not a state image";
  if (h.format != TAV_STATE_FORMAT) return "another format version";
  if (h.body_len != image.size() - TAV_STATE_HEADER_LEN) return "truncated or overlong";
  if (h.crc != tav_state_crc32(image.subspan(TAV_STATE_HEADER_LEN))) return "checksum mismatch";
  if (h.count > TAV_LIMIT_MAX_NEIGHBOURS) return "more entries than any table holds";
  const ulong now = jiffies;
  if (h.saved_at > now) return "saved later than now (another boot)";
  if (now - h.saved_at > TAV_STATE_TICKS_MAX) return "too old: every hold time has run out";
  return nullptr;
}

// Every entry sound and the body used up exactly.
bool tav_body_sound(std::span<const uchar> image, const tav_state_header& h) {
  tav_state_in in{image, TAV_STATE_HEADER_LEN, false};
  tav_state_entry e;
  for (uint i = 0; i < h.count; i++)
    if (!tav_get_entry(&in, h, &e)) return false;
  return in.pos == image.size();
}

// Makes the image's live entries, in reverse order, so that inserting each at the head
// of its chain leaves the chains in the order saved.
tav_cache_type* tav_make_entries(std::span<const uchar> image, const tav_state_header& h,
                                 tav_restore_counts* counts) {
  tav_state_in in{image, TAV_STATE_HEADER_LEN, false};
  tav_state_entry s;
  tav_cache_type* made = nullptr;
  const ulong now = jiffies;
  for (uint i = 0; i < h.count && tav_get_entry(&in, h, &s); i++) {
    if (h.saved_at + s.ticks_left < now) {
      counts->expired++;
      continue;
    }
    net_device* dev = tav_entry_interface(s);
    if (!dev) {
      counts->no_interface++;
      continue;
    }
    tav_cache_type* e = tav_make_entry(s, dev, h.saved_at);
    if (!e) {
      printk(TAV_NO_MEMORY_LINE);
      break;
    }
    e->next = made;
    made = e;
  }
  return made;
}

void tav_insert_entries(tav_cache_type* made, tav_restore_counts* counts, ulong next_device_number) {
  tav_table_guard guard;
  while (tav_cache_type* e = made) {
    made = e->next;
    e->next = nullptr;
    if (tav_cache_entries >= tav_table_bound.load()) {
      counts->over_bound++;
      tav_delete_cache_entry(e);
    } else if (tav_hash_insert_locked(e)) {
      counts->restored++;
    } else {
      counts->duplicate++;
      tav_delete_cache_entry(e);
    }
  }
  if (tavcommon && tavcommon->global_device_number.load() < next_device_number)
    tavcommon->global_device_number.store(next_device_number);
}

bool tav_table_empty() {
  tav_table_guard guard;
  return tav_cache_entries == 0;
}

}  // namespace

uint tav_state_crc32(std::span<const uchar> bytes) {
  uint crc = 0xFFFFFFFFu;
  for (uchar b : bytes) crc = TAV_CRC_TABLE[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

int tav_state_save(tav_state_image* out) {
  *out = {nullptr, 0, 0};
  tav_table_guard guard;
  const ulong now = jiffies;
  const ulong next_device_number = tavcommon ? tavcommon->global_device_number.load() : 1;
  tav_state_out sizing{nullptr, 0};
  tav_put_body(&sizing, now, next_device_number);
  auto* buf = static_cast<uchar*>(kmalloc(TAV_STATE_HEADER_LEN + sizing.pos, GFP_ATOMIC));
  if (!buf) {
    printk(TAV_NO_MEMORY_LINE);
    return -ENOMEM;
  }
  tav_state_out body{buf, TAV_STATE_HEADER_LEN};
  const uint count = tav_put_body(&body, now, next_device_number);
  tav_state_out header{buf, 0};
  tav_put_header(&header, count, now, next_device_number, sizing.pos);
  *out = {buf, body.pos, count};
  return 0;
}

int tav_state_restore(std::span<const uchar> image) {
  tav_state_in in{image, 0, false};
  const tav_state_header h = tav_get_header(&in);
  if (const char* fault = tav_header_fault(in, h, image)) return tav_state_ignored(fault);
  if (!tav_body_sound(image, h)) return tav_state_ignored("an entry holds what no advertisement gives");
  if (!tav_table_empty()) return tav_state_ignored("the table is not empty");
  tav_restore_counts counts{};
  tav_insert_entries(tav_make_entries(image, h, &counts), &counts, h.next_device_number);
  const boolean off = !tavcommon || !tavcommon->tavGlobalRun || !tavcommon->logical_platform.load();
  tav_state_kept.store(counts.restored && off && (h.flags & TAV_STATE_PROTOCOL_RAN) ? 1 : 0);
  printk("<6>TAV: neighbour state restored: %d of %u entries (%d expired, %d without their interface, "
         "%d over the table bound, %d repeated)\n",
         counts.restored, h.count, counts.expired, counts.no_interface, counts.over_bound, counts.duplicate);
  return counts.restored;
}

void tav_state_clear_on_enable() {
  if (tav_state_kept.exchange(0)) return;
  tav_clear_table();
}

void tav_state_reset() { tav_state_kept.store(0); }
