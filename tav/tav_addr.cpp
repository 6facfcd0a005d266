// The Address TLV: the announced count, then one sub-field per address, each decoded by the
// decoder of its family into a packed address list.
#include <algorithm>
#include <cstring>

#include "host/memory.h"
#include "tav.h"
#include "tav_nt.h"
#include "tav_rcv.h"

namespace {

constexpr size_t TAV_ADDR_COUNT_END = TAV_TLV_HEAD_LEN + 4;  // head and announced count
// The smallest sub-field: protocol type, protocol length, one identifier byte, address
// length. Bounds the number of records a TLV can hold.
constexpr size_t TAV_ADDR_SUBFIELD_MIN = 5;
// Bytes of a sub-field needed to read its identifier and address length.
constexpr size_t TAV_NLPID_HEAD_LEN = 5;
constexpr size_t TAV_8022_HEAD_LEN = 12;

constexpr ushort TAV_ETHERTYPE_DECNET = 0x6003;
constexpr ushort TAV_ETHERTYPE_APPLETALK = 0x809B;
constexpr ushort TAV_ETHERTYPE_IPX = 0x8137;

struct tav_addr_family {
  const char* decoder;      // its name in traces
  const char* format_name;  // "NLPID" or "802.2"
  const char* name;         // in the address length line
  uchar proto_len;
  size_t addr_len_at;
  size_t addr_at;
  ushort min_addr_len;
  ushort max_addr_len;
  size_t fixed_size;  // 0: the address start plus the address length found
  uchar record_type;
};

constexpr tav_addr_family tav_ip_family = {"tav_handle_ip_address", "NLPID", "IP",
                                           TAV_NLPID_LEN, 3, 5, IP_ADDR_LEN, IP_ADDR_LEN, 9, 1};
constexpr tav_addr_family tav_clns_family = {"tav_handle_clns_address", "NLPID", "CLNS",
                                             TAV_NLPID_LEN, 3, 5, 3, 21, 0, 8};
constexpr tav_addr_family tav_decnet_family = {"tav_handle_decnet_address", "802.2", "DECnet",
                                               TAV_8022_LEN, 10, 12, 2, 2, 14, 2};
constexpr tav_addr_family tav_apple_family = {"tav_handle_apple_address", "802.2",
                                              "Appletalk", TAV_8022_LEN, 10, 12, 3, 3, 15, 7};
constexpr tav_addr_family tav_novell_family = {"tav_handle_novell_address", "802.2", "Novell",
                                               TAV_8022_LEN, 10, 12, 10, 10, 22, 14};

}  // namespace

boolean tav_addr_record_valid(uchar type, uchar length) {
  for (const tav_addr_family* f : {&tav_ip_family, &tav_clns_family, &tav_decnet_family, &tav_apple_family,
                                   &tav_novell_family})
    if (f->record_type == type) return length >= f->min_addr_len && length <= f->max_addr_len;
  return 0;
}

namespace {

// One decoding's working state: the sub-fields, the read position, the list being built,
// its write position and the remaining announced count.
struct tav_addr_cursor {
  std::span<const uchar> fields;
  size_t read = 0;
  tav_addr_info* list = nullptr;
  uchar* write = nullptr;
  int num_addr = 0;
  bool truncated = false;  // a sub-field ran past the TLV: decoding ends there
};

std::span<const uchar> tav_subfield(const tav_addr_cursor& c) { return c.fields.subspan(c.read); }

void tav_skip_subfield(tav_addr_cursor& c, size_t size) {
  c.read += std::min(size, c.fields.size() - c.read);
  --c.num_addr;
}

void tav_reject_subfield(tav_addr_cursor& c, size_t size) {
  tav_count(TRAFFIC_INVALID_PACKET);
  tav_skip_subfield(c, size);
}

void tav_decode_family(tav_addr_cursor& c, const tav_addr_family& f) {
  tav_trace("%s(): Begin\n", f.decoder);
  const std::span<const uchar> sub = tav_subfield(c);
  const uchar proto_len = tav_get8(sub, 1);
  const ushort addr_len = tav_get16(sub, f.addr_len_at);
  const size_t size = f.fixed_size ? f.fixed_size : f.addr_at + addr_len;
  if (proto_len != f.proto_len) {
    if (tav_event_debug_on()) printk("<7>TAV-EV: Invalid %s length (%d)\n", f.format_name, proto_len);
    return tav_reject_subfield(c, size);
  }
  if (addr_len < f.min_addr_len || addr_len > f.max_addr_len) {
    if (tav_event_debug_on()) printk("<7>TAV-EV: Invalid %s address length (%d)\n", f.name, addr_len);
    return tav_reject_subfield(c, size);
  }
  if (f.addr_at + addr_len > sub.size()) {
    tav_count(TRAFFIC_INVALID_PACKET);
    c.truncated = true;
    return;
  }
  c.write[0] = f.record_type;
  c.write[1] = static_cast<uchar>(addr_len);
  std::memcpy(c.write + 2, sub.data() + f.addr_at, addr_len);
  c.write += 2 + addr_len;
  ++c.list->num_addr;
  tav_skip_subfield(c, size);
  tav_trace("%s() num_addr %p\n", f.decoder, static_cast<void*>(&c.num_addr));
}

void tav_handle_ip_address(tav_addr_cursor& c) { tav_decode_family(c, tav_ip_family); }
void tav_handle_clns_address(tav_addr_cursor& c) { tav_decode_family(c, tav_clns_family); }
void tav_handle_decnet_address(tav_addr_cursor& c) { tav_decode_family(c, tav_decnet_family); }
void tav_handle_apple_address(tav_addr_cursor& c) { tav_decode_family(c, tav_apple_family); }
void tav_handle_novell_address(tav_addr_cursor& c) { tav_decode_family(c, tav_novell_family); }

void tav_decode_known_family(tav_addr_cursor& c, void (*decode)(tav_addr_cursor&), const char* trace_tag) {
  decode(c);
  tav_trace("tav_handle_address_info() %s tav_addr->num_addr %ld \n", trace_tag,
            static_cast<long>(c.list->num_addr));
}

void tav_decode_nlpid(tav_addr_cursor& c) {
  const std::span<const uchar> sub = tav_subfield(c);
  if (sub.size() < TAV_NLPID_HEAD_LEN) {
    tav_count(TRAFFIC_INVALID_PACKET);
    c.truncated = true;
  } else if (tav_get8(sub, 2) == TAV_PROTOCOL_IP) {
    tav_decode_known_family(c, tav_handle_ip_address, "TAV_IP_NLPID");
  } else if (tav_get8(sub, 2) == TAV_PROTOCOL_ISO_CLNS) {
    tav_decode_known_family(c, tav_handle_clns_address, "TAV_CLNS_NLPID");
  } else {
    tav_reject_subfield(c, TAV_NLPID_HEAD_LEN + tav_get16(sub, 3));
    // The unrecognised identifier itself: the next sub-field may lie beyond the TLV.
    if (tav_event_debug_on()) printk("<7>TAV-EV: Invalid NLPID (%d)\n", tav_get8(sub, 2));
    tav_trace("tav_handle_address_info() default: num_addr %d \n", c.num_addr);
  }
}

void tav_decode_8022(tav_addr_cursor& c) {
  const std::span<const uchar> sub = tav_subfield(c);
  if (sub.size() < TAV_8022_HEAD_LEN) {
    tav_count(TRAFFIC_INVALID_PACKET);
    c.truncated = true;
    return;
  }
  const ushort ethertype = tav_get16(sub, 8);
  if (ethertype == TAV_ETHERTYPE_APPLETALK) {
    tav_decode_known_family(c, tav_handle_apple_address, "TYPE_ETHERTALK");
  } else if (ethertype == TAV_ETHERTYPE_IPX) {
    tav_decode_known_family(c, tav_handle_novell_address, "TYPE_NOVELL1");
  } else if (ethertype == TAV_ETHERTYPE_DECNET) {
    tav_decode_known_family(c, tav_handle_decnet_address, "TYPE_DECNET");
  } else {
    tav_reject_subfield(c, TAV_8022_HEAD_LEN + tav_get16(sub, 10));
    if (tav_event_debug_on()) printk("<7>TAV-EV: Invalid protocol type (%d)\n", ethertype);
    tav_trace("tav_handle_address_info() TAV_8022_FORMAT default: num_addr %d \n", c.num_addr);
  }
}

}  // namespace

namespace {

// A neighbour announces the same few addresses in every advertisement: lists this short are
// decoded on the stack first, and a list equal to the stored one costs no allocation.
constexpr int TAV_ADDR_ON_STACK = 8;

size_t tav_addr_list_bytes(const tav_addr_info* list) {
  const uchar* start = tav_addr_data(list);
  const uchar* record = start;
  for (ulong i = 0; i < list->num_addr; i++) record += 2 + record[1];
  return static_cast<size_t>(record - start);
}

bool tav_addr_lists_equal(const tav_addr_info* a, const tav_addr_info* b) {
  if (!a || !b || a->num_addr != b->num_addr) return false;
  const size_t bytes = tav_addr_list_bytes(a);
  return bytes == tav_addr_list_bytes(b) && std::memcmp(tav_addr_data(a), tav_addr_data(b), bytes) == 0;
}

// Walks the sub-fields into the cursor's list; false when a sub-field of unknown format
// makes everything after it untrustworthy.
bool tav_decode_subfields(tav_addr_cursor& c) {
  c.write = tav_addr_data(c.list);
  while (c.num_addr > 0 && c.read < c.fields.size() && !c.truncated) {
    tav_trace("tav_handle_address_info() num_addr %d (while num_addr > 0)\n", c.num_addr);
    const uchar protocol_type = c.fields[c.read];
    if (protocol_type == TAV_NLPID_FORMAT) {
      tav_decode_nlpid(c);
    } else if (protocol_type == TAV_8022_FORMAT) {
      tav_decode_8022(c);
    } else {
      return false;
    }
  }
  return true;
}

// A heap copy of a list decoded on the stack, sized to its records; null when memory is short.
tav_addr_info* tav_copy_list(const tav_addr_info* decoded) {
  const size_t size = sizeof(tav_addr_info) + tav_addr_list_bytes(decoded);
  auto* list = static_cast<tav_addr_info*>(kmalloc(size, GFP_ATOMIC));
  if (list) std::memcpy(list, decoded, size);
  return list;
}

}  // namespace

void tav_handle_address_info(const tav_tlv& item, tav_cache_type* cache_entry, boolean) {
  tav_trace("tav_handl_address_info(): Begin\n");
  if (item.bytes().size() < TAV_ADDR_COUNT_END) {
    tav_count(TRAFFIC_INVALID_PACKET);
    return;
  }
  const int announced = static_cast<int>(tav_get32(item.value(), 0));
  tav_trace("tav_handle_address_info() num_addr %d\n", announced);
  tav_addr_cursor c;
  c.fields = item.bytes().subspan(TAV_ADDR_COUNT_END);
  // No more records than the TLV can hold, so no count can ask for a huge block. A
  // negative count asks for more than any heap holds: it is refused as out of memory.
  alignas(tav_addr_info) uchar on_stack[sizeof(tav_addr_info) + TAV_ADDR_RECORD_MAX * TAV_ADDR_ON_STACK] = {};
  const bool refresh = cache_entry->addr != nullptr;
  if (announced >= 0) {
    c.num_addr = static_cast<int>(
        std::min<size_t>(static_cast<size_t>(announced), c.fields.size() / TAV_ADDR_SUBFIELD_MIN));
    c.list = refresh && c.num_addr <= TAV_ADDR_ON_STACK
                 ? reinterpret_cast<tav_addr_info*>(on_stack)
                 : static_cast<tav_addr_info*>(kzalloc(
                       sizeof(tav_addr_info) + TAV_ADDR_RECORD_MAX * static_cast<size_t>(c.num_addr), GFP_ATOMIC));
  }
  tav_trace("tav_handle_address_info() num_addr %d (?==0)\n", announced);
  if (!c.list) {
    tav_rcv_no_memory("tav_handle_address_info");
    return;
  }
  const bool decoded = tav_decode_subfields(c);
  tav_addr_info* list = c.list;
  if (list == reinterpret_cast<tav_addr_info*>(on_stack)) {
    if (!decoded || tav_addr_lists_equal(list, cache_entry->addr)) return;
    list = tav_copy_list(list);
    if (!list) {
      tav_rcv_no_memory("tav_handle_address_info");
      return;
    }
  } else if (!decoded) {
    // An unknown sub-field format: nothing after it can be trusted, keep the old list.
    kfree(list);
    return;
  }
  kfree(cache_entry->addr);
  cache_entry->addr = list;
}
