// Packet intake and the neighbour table with its ageing.
#include <algorithm>
#include <cstring>

#include "host/compiler.h"
#include "host/lglock.h"
#include "host/memory.h"
#include "tav.h"
#include "tav_nt.h"
#include "tav_rcv.h"
#include "tav_report_text.h"
#include "tav_state.h"
#include "tav_status.h"

tav_cache_type* tav_cache_table[TAV_CACHE_BUCKETS];
int tav_cache_entries;
constinit spinlock_t tav_cache_table_lock;
int tav_max_neighbours = 0;
std::atomic<int> tav_table_bound{TAV_DEFAULT_MAX_NEIGHBOURS};
namespace {
std::atomic<bool> tav_bound_scales{true};  // the parameter asked for none
}  // namespace
constinit tav_counter tav_cache_refused;  // bumped on every processor whose intake meets a full table

// ---------------------------------------------------------------------------------------
// The table's locks.
//
// A refresh (tav_take_quickly) holds the refresh lock of its processor and nothing else;
// every other user of the table holds tav_cache_table_lock and every processor's refresh
// lock (tav_table_guard). Why that is as safe as the table lock alone:
// - A refresh reads the table's chains and the entry's name, port, interface, sender
//   address, last TLVs and version, and writes only the entry's expiration time. All of
//   that but the expiration time changes only under the guard, and an entry is unlinked
//   and freed only under it, so a refresh meets no entry half made, half changed or gone.
// - A refresh is thus over before any guard holder starts or starts after it ends: the
//   ager, a clear, a removal, a decode, a report, a view or the state file sees the
//   expiration time from before the refresh or from after it, never a torn entry, and
//   never ages an entry that a refresh has just kept (that frame refreshes it first, or
//   learns it anew after).
// - A refusal for a full table reads only the chains and the entry count, which change
//   only under the guard too: the locked path would refuse the same frame.
// - Two refreshes of one entry on two processors may overlap: each stores the whole word
//   (WRITE_ONCE), and the later store stands, as the later of two locked refreshes would.
// - A frame taken as a repeat of one a refresh remembered (tav_repeat.cpp) is the same
//   refresh: it reads what that refresh read, none of which a guard holder has changed
//   since, as every guard makes what was remembered stale.
// The refresh locks are one lock per processor (host/lglock.h): a refresh takes its own
// processor's, a guard holder every processor's in use. More receive contexts than
// processors share them.
namespace {

constinit lglock tav_refresh_locks;

}  // namespace

void tav_refresh_lock_all() { lg_global_lock(&tav_refresh_locks); }
void tav_refresh_unlock_all() { lg_global_unlock(&tav_refresh_locks); }

void tav_table_lock() {
  spin_lock(&tav_cache_table_lock);
  tav_refresh_lock_all();
  tav_repeat_forget_all();
}

void tav_table_unlock() {
  tav_refresh_unlock_all();
  spin_unlock(&tav_cache_table_lock);
}

namespace {

// A decoder is reached only with a TLV: bytes that were no sound TLV change nothing.
template <tav_decode_func_t decoder>
void tav_decode_item(const tav_tlv& item, tav_cache_type* cache_entry, boolean new_entry) {
  if (!item.bytes().empty()) decoder(item, cache_entry, new_entry);
}

}  // namespace

const tav_decode_func_t tav_decode_func[TAV_DECODE_FUNC_COUNT] = {
    nullptr,
    tav_decode_item<tav_handle_device_info>,
    tav_decode_item<tav_handle_address_info>,
    tav_decode_item<tav_handle_port_id_info>,
    tav_decode_item<tav_handle_capabilities_info>,
    tav_decode_item<tav_handle_version_info>,
    tav_decode_item<tav_handle_platform_info>,
    nullptr,  // IPPrefix is not decoded
    tav_decode_item<tav_handle_protocol_hello>,
    tav_decode_item<tav_handle_grm_mgmt_domain>,
    tav_decode_item<tav_handle_native_vlan>,
    tav_decode_item<tav_handle_duplex>,
    nullptr,
};

namespace {

constexpr uchar tav_snap_hdr[] = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x0C, 0x20, 0x00};
constexpr size_t TAV_SNAP_HDR_LEN = sizeof(tav_snap_hdr);
// The 802.3 source address starts 8 bytes before the LLC header.
constexpr size_t TAV_SOURCE_BEFORE_LLC = ETH_HLEN - ETH_ALEN;

struct tav_if_name {
  char text[TAV_NAME_BUF_LEN] = {};
};

// A device ID as the debug lines show it: escaped as in the reports, so that a name holding
// a line feed and a "<3>" cannot forge a line of another level in the log.
struct tav_log_name {
  char text[2 * TAV_DUMP_ENTRY_ROOM];
};

tav_log_name tav_name_for_log(const uchar* name, int len) {
  tav_log_name out;
  tav_text text{out.text, 0, sizeof out.text - 1};
  out.text[0] = '\0';
  if (name && len > 0) tav_text_put_escaped(&text, name, static_cast<size_t>(len));
  return out;
}

tav_log_name tav_entry_name_for_log(const tav_cache_type* entry) {
  return tav_name_for_log(entry->entry_name, entry->entry_name ? tav_name_len(entry) : 0);
}

tav_if_name tav_display_name(const net_device* dev) {
  tav_if_name name;
  tav_mapif_hton(dev ? dev->name : "", name.text);
  return name;
}

void tav_report_neighbour(tav_neighbour_hook_t hook, tav_neighbour_event event, const tav_cache_type* entry,
                          uint changed = 0) {
  tav_status_neighbour view;
  tav_status_copy_entry(entry, &view);
  hook(event, &view, changed, nullptr);
}

// A new entry is an addition, or a change of its port's neighbour when it takes the place
// of the one the port lost; counted as such with an event listener or without.
void tav_report_new_neighbour(tav_neighbour_hook_t hook, const tav_cache_type* entry) {
  tav_status_neighbour* previous = tav_port_replaced(entry);
  if (hook) {
    tav_status_neighbour view;
    tav_status_copy_entry(entry, &view);
    hook(previous ? TAV_NEIGHBOUR_CHANGED : TAV_NEIGHBOUR_ADDED, &view, previous ? TAV_CHANGED_NEIGHBOUR : 0u,
         previous);
  }
  kfree(previous);
}

void tav_log_ageing(const tav_cache_type* entry) {
  if (tav_adj_debug_on())
    printk("<7>TAV-AD: Aging entry for %s (%p), on interface %s\n", tav_entry_name_for_log(entry).text,
           static_cast<const void*>(entry), tav_display_name(entry->dev).text);
}

tav_ratelimit_state tav_no_memory_limit{"No memory available", TAV_RATELIMIT_INTERVAL,
                                         TAV_RATELIMIT_BURST};
// A full table refuses every new neighbour: say so once a minute.
tav_ratelimit_state tav_table_full_limit{"neighbour table full", 60 * HZ, 1};

// The rest of a removal once the entry is out of its chain: the event, the index, the queue.
void tav_release_unlinked(tav_neighbour_hook_t hook, tav_cache_type* entry, uint why) {
  if (hook) tav_report_neighbour(hook, TAV_NEIGHBOUR_REMOVED, entry, why);
  tav_index_unlink(entry);
  tav_expiry_remove(entry);
  tav_delete_cache_entry(entry);
  --tav_cache_entries;
}

// Takes the entry out of its chain through its back link, or by a walk of its bucket when
// the chains were changed by other means than insertion and removal.
void tav_cache_unlink(tav_cache_type* entry) {
  if (entry->bucket_pprev && *entry->bucket_pprev == entry) {
    *entry->bucket_pprev = entry->next;
    if (entry->next) entry->next->bucket_pprev = entry->bucket_pprev;
    return;
  }
  for (tav_cache_type*& head : tav_cache_table) {
    for (tav_cache_type** link = &head; *link; link = &(*link)->next) {
      if (*link != entry) continue;
      *link = entry->next;
      if (entry->next) entry->next->bucket_pprev = link;
      return;
    }
  }
}

// Unlinks and releases every entry that `goes` picks, saying `why` in the removal events;
// the caller holds the table lock.
template <typename Verdict>
void tav_cache_remove_matching(uint why, Verdict goes) {
  tav_index_usable();
  tav_expiry_usable();
  const tav_neighbour_hook_t hook = tav_neighbour_hook.load(std::memory_order_relaxed);
  for (auto& head : tav_cache_table) {
    tav_cache_type* prev = nullptr;
    for (tav_cache_type* cur = head; cur;) {
      tav_cache_type* next = cur->next;
      if (goes(cur)) {
        tav_cache_type*& link = prev ? prev->next : head;
        link = next;
        if (next) next->bucket_pprev = &link;
        tav_release_unlinked(hook, cur, why);
      } else {
        prev = cur;
      }
      cur = next;
    }
  }
}


bool tav_entry_matches(const tav_cache_type* cache, const uchar* name, int name_len,
                       const uchar* port_id, uchar port_id_len) {
  if (cache->entry_name_len != name_len || !cache->entry_name) return false;
  if (std::memcmp(cache->entry_name, name, static_cast<size_t>(name_len)) != 0) return false;
  return port_id_len == 0 || std::memcmp(cache->port_id, port_id, port_id_len) == 0;
}

bool tav_header_syntax_error(const char* trace_line) {
  tav_count(TRAFFIC_HDR_SYNTAX);
  tav_trace("%s", trace_line);
  return false;
}

// Length, version and checksum of the PDU (TAV header on).
bool tav_header_valid(std::span<const uchar> pdu, const net_device* orig_dev) {
  if (pdu.size() < TAV_HDR_LEN) {
    if (tav_event_debug_on())
      printk("<7>TAV-EV: %s TAV packet len (%u) less than min header len (4)\n",
             tav_display_name(orig_dev).text, static_cast<uint>(pdu.size()));
    return tav_header_syntax_error("tav_handle_packet(): TAV packet length is less than min\n");
  }
  const uchar version = pdu[0];
  tav_trace("tav_handle_packet() tavhdr->version %d\n", version);
  if (version != 1 && version != 2) {
    if (tav_event_debug_on()) printk("<7>TAV-EV: unknown advertisement version (%d) in header\n", version);
    return tav_header_syntax_error("tav_handle_packet() !! unknown advertisement version\n");
  }
  if (tav_checksum(pdu.data(), static_cast<int>(pdu.size())) != 0) {
    tav_count(TRAFFIC_CHKSUM_ERR);
    if (tav_event_debug_on())
      printk("<7>TAV-EV: Bad checksum in header, pak_len = %d\n", static_cast<int>(pdu.size()));
    tav_trace("tav_handle_packet() !! Bad checksum in header\n");
    return false;
  }
  tav_trace("tav_handle_packet() Packet checksum\n");
  return true;
}

// A frame taken into the table, counted under the refresh lock of its processor or the
// table guard, as every count of taken frames is (tav_counter::add_locked).
void tav_count_taken(tav_netdevice* port, uchar version) {
  tavtraffic[TRAFFIC_INPUT].add_locked(1);
  tavtraffic[version == 1 ? TRAFFIC_V1_INPUT : TRAFFIC_V2_INPUT].add_locked(1);
  if (port) port->frames_taken.add_locked(1);
}

void tav_cache_refuse() {
  tav_cache_refused.fetch_add(1, std::memory_order_relaxed);
  if (tav_ratelimit(&tav_table_full_limit))
    printk("<4>TAV: neighbour table full (%d entries): new neighbours are not learnt\n",
           tav_table_bound.load(std::memory_order_relaxed));
}

// What a frame of a known neighbour's unchanged repeat, or of a new neighbour meeting a
// full table, comes to under its processor's refresh lock alone, exactly as the locked path
// below would take it; anything else, and every case that writes a debug line, goes the
// locked way. A flood of made-up neighbours is thus refused as cheaply as known ones are
// refreshed: entries are added and removed only under the table guard.
enum class tav_quick_take { locked_way, refreshed, refused };

tav_quick_take tav_take_quickly(const tav_frame& frame, std::span<const uchar> name, std::span<const uchar> port,
                                const uchar* source, net_device* orig_dev, tav_netdevice* record) {
  if (tav_dev_debug || tav_pkt_debug_on()) return tav_quick_take::locked_way;
  lg_local_lock(&tav_refresh_locks);
  tav_quick_take taken = tav_quick_take::locked_way;
  if (tav_index_ready()) {
    tav_cache_type* entry = tav_index_lookup(name.data(), static_cast<int>(name.size()), port.data(),
                                             static_cast<uchar>(port.size()), orig_dev, nullptr);
    if (!entry && tav_cache_entries >= tav_table_bound.load(std::memory_order_relaxed)) {
      taken = tav_quick_take::refused;
    } else if (entry && (!source || std::memcmp(entry->xmit_mac, source, ETH_ALEN) == 0) &&
               tav_repeats_last(entry, frame) && !tav_hold_shortens(entry, frame.ttl())) {
      tav_refresh_hold(entry, frame.version(), frame.ttl());
      tav_repeat_note(frame, source, orig_dev, entry);
      tav_count_taken(record, frame.version());
      taken = tav_quick_take::refreshed;
    }
  }
  lg_local_unlock(&tav_refresh_locks);
  if (taken == tav_quick_take::refused) tav_cache_refuse();
  return taken;
}

// A frame that repeats, byte for byte, one this processor refreshed with nothing in the
// table changed since: it would pass every check and refresh the same entry, so it does at
// once. Not while a debug flag is set, as the checks write lines of every frame then.
bool tav_take_repeat(std::span<const uchar> pdu, const uchar* source, const net_device* orig_dev,
                     tav_netdevice* port) {
  if (tav_dev_debug || tav_pkt_debug_on() || tav_event_debug_on() ||
      !tav_repeat_may_hold(pdu, source, orig_dev))
    return false;
  lg_local_lock(&tav_refresh_locks);
  tav_cache_type* entry = tav_repeat_seen(pdu, source, orig_dev);
  const bool taken = entry && !tav_hold_shortens(entry, pdu[1]);
  if (taken) {
    tav_refresh_hold(entry, pdu[0], pdu[1]);
    tav_count_taken(port, pdu[0]);
  }
  lg_local_unlock(&tav_refresh_locks);
  return taken;
}

// Whether the port's link is lost (down or without carrier): a frame taken now was queued
// before the loss. Read under the table lock, which the removal of the port's neighbours
// takes after the mark is set.
bool tav_port_link_lost(const tav_netdevice* port) { return port && port->link_lost.load(); }

// Finds or creates the sender's entry and applies the advertisement, with the table guard
// held, so that the ager, removals, clears and reports never meet a half-updated entry.
tav_intake_result tav_learn_locked(const tav_frame& frame, std::span<const uchar> name,
                                   std::span<const uchar> port_id, const uchar* source, net_device* orig_dev,
                                   const tav_netdevice* port) {
  // A refresh needs no such test: the removal that follows the mark takes the entry.
  if (tav_port_link_lost(port)) return TAV_INTAKE_REFUSED;
  ulong device_number = 0;
  tav_cache_type* entry = tav_hash_lookup_locked(name.data(), static_cast<int>(name.size()), port_id.data(),
                                                 static_cast<uchar>(port_id.size()), orig_dev, &device_number);
  const boolean new_entry = entry ? 0 : 1;
  if (!entry && tav_cache_entries >= tav_table_bound.load(std::memory_order_relaxed)) {
    tav_cache_refuse();
    return TAV_INTAKE_REFUSED;
  }
  if (!entry) {
    entry = static_cast<tav_cache_type*>(kzalloc(sizeof(tav_cache_type), GFP_ATOMIC));
    if (!entry) {
      tav_rcv_no_memory("tav_handle_packet");
      return TAV_INTAKE_REFUSED;
    }
    entry->device_number = device_number ? device_number : tavcommon->global_device_number.fetch_add(1);
  }
  if (tav_pkt_debug_on())
    printk("<7>TAV-PA: Packet received from %s on interface %s **Entry %s found in cache**\n",
           tav_name_for_log(name.data(), static_cast<int>(name.size())).text, tav_display_name(orig_dev).text,
           new_entry ? "NOT" : "");
  const tav_neighbour_hook_t hook = tav_neighbour_hook.load(std::memory_order_relaxed);
  const bool moved = source && std::memcmp(entry->xmit_mac, source, ETH_ALEN) != 0;
  if (source) std::memcpy(entry->xmit_mac, source, ETH_ALEN);
  // The change time follows what the views show; a repeated advertisement can change only
  // the sender's address, so only the others are compared.
  if (new_entry) {
    entry->changed_at = jiffies;
    if (!tav_insert_packet_info(frame, orig_dev, entry, new_entry)) return TAV_INTAKE_TAKEN;
    tav_report_new_neighbour(hook, entry);
    // One that leaves (a hold time of 0) need not hear us.
    return frame.ttl() != 0 ? TAV_INTAKE_LEARNT : TAV_INTAKE_TAKEN;
  } else if (tav_repeats_last(entry, frame)) {
    tav_insert_packet_info(frame, orig_dev, entry, new_entry);
    tav_expiry_update(entry);
    if (moved) {
      entry->changed_at = jiffies;
      if (hook) tav_report_neighbour(hook, TAV_NEIGHBOUR_CHANGED, entry, TAV_CHANGED_SOURCE);
    }
  } else {
    tav_status_neighbour before, after;
    tav_status_copy_entry(entry, &before);
    tav_insert_packet_info(frame, orig_dev, entry, new_entry);
    tav_expiry_update(entry);
    tav_status_copy_entry(entry, &after);
    const uint changed = tav_status_changes(before, after) | (moved ? TAV_CHANGED_SOURCE : 0u);
    if (changed) entry->changed_at = jiffies;
    if (changed && hook) hook(TAV_NEIGHBOUR_CHANGED, &after, changed, nullptr);
  }
  return TAV_INTAKE_TAKEN;
}

tav_intake_result tav_learn_neighbour(const tav_frame& frame, const uchar* source, net_device* orig_dev,
                                      tav_netdevice* port) {
  const std::span<const uchar> name = frame.device_id().value();
  std::span<const uchar> port_id;
  if (const tav_tlv* port_item = frame.port_id()) {
    tav_trace("tav_handle_packet() port_id_item\n");
    port_id = port_item->value().first(std::min<size_t>(port_item->value().size(), TAV_PORT_ID_MAX));
  } else {
    tav_trace("tav_handle_packet() !port_id_item\n");
  }
  if (const tav_quick_take quick = tav_take_quickly(frame, name, port_id, source, orig_dev, port);
      quick != tav_quick_take::locked_way)
    return quick == tav_quick_take::refreshed ? TAV_INTAKE_TAKEN : TAV_INTAKE_REFUSED;
  tav_table_guard guard;
  const tav_intake_result result = tav_learn_locked(frame, name, port_id, source, orig_dev, port);
  if (result != TAV_INTAKE_REFUSED) tav_count_taken(port, frame.version());
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Intake.

namespace {

tav_intake_result tav_take_frame(sk_buff* pak, net_device* orig_dev, tav_netdevice* port) {
  tav_trace("tav_handle_packet() got packet\n");
  if (!pak || !tavcommon) return TAV_INTAKE_REFUSED;
  // Too short for the SNAP part means not a TAV frame, like any other SNAP mismatch.
  if (pak->len < TAV_SNAP_HDR_LEN || std::memcmp(pak->data, tav_snap_hdr, TAV_SNAP_HDR_LEN) != 0)
    return TAV_INTAKE_REFUSED;
  const uchar* source =
      skb_headroom(pak) >= ETH_HLEN ? pak->data - TAV_SOURCE_BEFORE_LLC : nullptr;
  skb_pull(pak, TAV_SNAP_HDR_LEN);
  const std::span<const uchar> pdu(pak->data, pak->len);
  if (tav_take_repeat(pdu, source, orig_dev, port)) return TAV_INTAKE_TAKEN;
  if (!tav_header_valid(pdu, orig_dev)) return TAV_INTAKE_REFUSED;
  tav_frame frame;
  if (!tav_frame_check(pdu, frame)) return TAV_INTAKE_REFUSED;
  return tav_learn_neighbour(frame, source, orig_dev, port);
}

}  // namespace

void tav_handle_packet(sk_buff* pak, net_device* orig_dev) { tav_take_packet(pak, orig_dev); }

boolean tav_take_packet(sk_buff* pak, net_device* orig_dev) {
  return tav_take_frame(pak, orig_dev, nullptr) != TAV_INTAKE_REFUSED ? 1 : 0;
}

tav_intake_result tav_take_packet_on(sk_buff* pak, tav_netdevice* port) {
  return tav_take_frame(pak, port->device, port);
}

boolean tav_insert_packet_info(const tav_frame& frame, net_device* orig_dev, tav_cache_type* cache_entry,
                               boolean new_entry) {
  const uchar version = frame.version();
  const uchar ttl = frame.ttl();
  if (!new_entry && tav_newer_version_holds(cache_entry, version)) return 1;
  if (!new_entry && tav_repeats_last(cache_entry, frame)) {
    tav_refresh_hold(cache_entry, version, ttl);
    return 1;
  }
  const tav_decode_marks marks = tav_decode_marks_now();
  cache_entry->ad_version = version;
  tav_trace("tav_insert_packet_info() cache_entry->ad_version %d\n", cache_entry->ad_version);
  if (new_entry) {
    cache_entry->ph_list = nullptr;
    cache_entry->dev = orig_dev;
  }
  tav_protocol_hello_entry_queue_purge(cache_entry);
  cache_entry->native_vlan = 0;
  cache_entry->received_grm_mgmt_domain = 0;
  cache_entry->duplex = 1;

  for (tav_tlv item; tav_frame_next(frame, item);) {
    const ushort code = item.type();
    tav_trace("tav_insert_packet_info(): tlv_code %d\n", code);
    if (code < 1 || code >= TAV_DECODE_FUNC_COUNT || !tav_decode_func[code]) continue;
    tav_trace("tav_insert_packet_info(): call index tlv_code %d\n", code);
    tav_decode_func[code](item, cache_entry, new_entry);
  }
  cache_entry->expiration_time = jiffies + static_cast<ulong>(ttl) * HZ;
  // A new entry keeps no copy yet, so that learning allocates what it always has.
  if (!new_entry) {
    tav_remember_tlvs(cache_entry, frame, marks);
    return 1;
  }
  if (tav_hash_insert_locked(cache_entry)) return 1;
  tav_delete_cache_entry(cache_entry);
  return 0;
}

void tav_rcv_reset() {
  for (tav_ratelimit_state* rs : {&tav_no_memory_limit, &tav_table_full_limit}) {
    spin_guard_irqsave guard(&rs->lock);
    rs->begin = 0;
    rs->printed = 0;
    rs->missed = 0;
  }
  tav_cache_refused.store(0);
  tav_state_reset();
  tav_ports_reset();
  if (tav_max_neighbours != TAV_BOUND_FOLLOWS_INTERFACES && !tav_bound_fixed(tav_max_neighbours))
    printk("<4>TAV: tav_max_neighbours=%d is outside %d to %d; using the default\n", tav_max_neighbours,
           TAV_MIN_MAX_NEIGHBOURS, TAV_LIMIT_MAX_NEIGHBOURS);
  tav_bound_scales = !tav_bound_fixed(tav_max_neighbours);
  tav_table_bound = tav_bound_scales ? TAV_DEFAULT_MAX_NEIGHBOURS : tav_max_neighbours;
  tav_table_guard guard;
  tav_index_seed();
  tav_index_usable();
  tav_expiry_reset();
}

// Raised only: a table filled up to the bound stays within it as interfaces go.
void tav_bound_follow_interfaces(int interfaces) {
  if (!tav_bound_scales.load()) return;
  const int wanted = tav_bound_for_interfaces(interfaces);
  int now = tav_table_bound.load();
  while (now < wanted && !tav_table_bound.compare_exchange_weak(now, wanted)) {
  }
}

void tav_rcv_no_memory(const char* function) {
  if (tav_ratelimit(&tav_no_memory_limit)) printk(TAV_NO_MEMORY_LINE);
  tav_trace("%s: %s", function, TAV_NO_MEMORY_TEXT);
  tav_count(TRAFFIC_NO_MEMORY);
}

// ---------------------------------------------------------------------------------------
// Neighbour table.

tav_hash_type tav_hash(const uchar* entry, int length) {
  tav_hash_type hash = 0;
  for (int i = 0; i < length; ++i) hash ^= entry[i];
  return hash;
}

tav_cache_type* tav_hash_lookup_locked(const uchar* entry, int name_len, const uchar* port_id,
                                       uchar port_id_len, net_device* dev, ulong* device_num) {
  tav_trace("tav_hash_lookup(): Begin\n");
  ulong ignored = 0;
  if (!device_num) device_num = &ignored;
  *device_num = 0;
  if (!entry || name_len < 0) return nullptr;
  // A stored port ID holds at most TAV_PORT_ID_MAX bytes: longer keys compare by those.
  if (port_id_len > TAV_PORT_ID_MAX) port_id_len = TAV_PORT_ID_MAX;
  if (!tav_index_usable()) {
    for (tav_cache_type* cache = tav_cache_table[tav_hash(entry, name_len)]; cache; cache = cache->next) {
      if (!tav_entry_matches(cache, entry, name_len, port_id, port_id_len)) continue;
      *device_num = cache->device_number;
      if (cache->dev == dev) return cache;
    }
    return nullptr;
  }
  return tav_index_lookup(entry, name_len, port_id, port_id_len, dev, device_num);
}

// The same walk over the entries of the name's index chain: the same candidates in the
// same order, without the others of its bucket. Reads only, so a refresh may walk it too.
tav_cache_type* tav_index_lookup(const uchar* entry, int name_len, const uchar* port_id, uchar port_id_len,
                                 net_device* dev, ulong* device_num) {
  if (!entry || name_len < 0) return nullptr;
  if (port_id_len > TAV_PORT_ID_MAX) port_id_len = TAV_PORT_ID_MAX;
  const u64 key = tav_name_key(entry, name_len);
  for (tav_cache_type* cache = tav_index_chain(key); cache; cache = cache->index_next) {
    if (cache->name_key != key || !tav_entry_matches(cache, entry, name_len, port_id, port_id_len)) continue;
    if (device_num) *device_num = cache->device_number;
    if (cache->dev == dev) return cache;
  }
  return nullptr;
}

// Read whole, as refreshes on other processors may write it meanwhile.
ulong tav_expiration_of(const tav_cache_type* entry) { return READ_ONCE(entry->expiration_time); }

// An entry refreshed by a newer protocol version ignores older ones until it expires.
boolean tav_newer_version_holds(const tav_cache_type* entry, uchar version) {
  return entry->ad_version > version && tav_expiration_of(entry) > jiffies;
}

// Refreshes may run on several processors at once (see the table's locks): the word is
// read and written whole, and written only when it changes, which within a tick it does
// not, so that processors refreshing one neighbour do not take its line from each other.
void tav_refresh_hold(tav_cache_type* entry, uchar version, uchar ttl) {
  if (tav_newer_version_holds(entry, version)) return;
  const ulong until = jiffies + static_cast<ulong>(ttl) * HZ;
  if (tav_expiration_of(entry) != until) WRITE_ONCE(entry->expiration_time, until);
}

boolean tav_hold_shortens(const tav_cache_type* entry, uchar ttl) {
  return jiffies + static_cast<ulong>(ttl) * HZ < tav_expiration_of(entry);
}

tav_cache_type* tav_hash_lookup(const uchar* entry, int name_len, const uchar* port_id, uchar port_id_len,
                                net_device* dev, ulong* device_num) {
  tav_table_guard guard;
  return tav_hash_lookup_locked(entry, name_len, port_id, port_id_len, dev, device_num);
}

boolean tav_hash_insert_locked(tav_cache_type* entry) {
  tav_trace("tav_hash_insert(): Begin\n");
  ulong device_num = 0;
  if (tav_hash_lookup_locked(entry->entry_name, entry->entry_name_len, entry->port_id, entry->port_id_len,
                             entry->dev, &device_num))
    return 0;
  if (!entry->entry_name) return 0;
  tav_cache_type*& head = tav_cache_table[tav_hash(entry->entry_name, entry->entry_name_len)];
  entry->next = head;
  if (head) head->bucket_pprev = &entry->next;
  head = entry;
  entry->bucket_pprev = &head;
  ++tav_cache_entries;
  tav_index_link(entry);
  tav_expiry_add(entry);
  tav_port_link(entry);
  return 1;
}

void tav_hash_insert(tav_cache_type* entry) {
  tav_table_guard guard;
  tav_hash_insert_locked(entry);
}

void tav_protocol_hello_entry_queue_purge(tav_cache_type* cache_entry) {
  tav_trace("tav_protocal_hello_entry_queue_purge(): Begin\n");
  for (tav_protocol_hello_info* node = cache_entry->ph_list; node;) {
    tav_protocol_hello_info* next = node->next;
    kfree(node);
    node = next;
  }
  cache_entry->ph_list = nullptr;
}

void tav_delete_cache_entry(tav_cache_type* entry) {
  tav_trace("tav_delete_cache_entry(): Begin\n");
  if (!entry) return;
  // Every entry leaves the table through here: its port keeps what it lost.
  tav_port_unlink(entry);
  kfree(entry->entry_name);
  kfree(entry->version);
  kfree(entry->addr);
  tav_protocol_hello_entry_queue_purge(entry);
  tav_forget_tlvs(entry);
  entry->next = nullptr;
  kfree(entry);
}

// The ager's round: the queued entries whose time has come, earliest first.
void tav_cache_age_queued(ulong now) {
  const tav_neighbour_hook_t hook = tav_neighbour_hook.load(std::memory_order_relaxed);
  while (tav_cache_type* entry = tav_expiry_first()) {
    if (!(entry->expiry_key < now)) break;
    if (!(tav_expiration_of(entry) < now)) {
      tav_expiry_requeue_first();
      continue;
    }
    tav_log_ageing(entry);
    tav_cache_unlink(entry);
    tav_release_unlinked(hook, entry, TAV_REMOVED_EXPIRED);
  }
}

void tav_cache_ager(ulong) {
  tav_trace("tav_cache_ager(): Begin\n");
  tav_ratelimit_flush(&tav_no_memory_limit);
  tav_ratelimit_flush(&tav_table_full_limit);
  tav_table_guard guard;
  const ulong now = jiffies;
  tav_index_usable();
  if (tav_expiry_usable()) {
    tav_cache_age_queued(now);
  } else {
    // More entries than the queue has room for: a walk of every chain, as at every run.
    tav_cache_remove_matching(TAV_REMOVED_EXPIRED, [now](tav_cache_type* entry) {
      if (!(tav_expiration_of(entry) < now)) return false;
      tav_log_ageing(entry);
      return true;
    });
  }
  tav_ager_arm_locked(now);
}

int tav_cache_remove_if(net_device* dev) { return tav_cache_remove_for(dev, TAV_REMOVED_DOWN); }

int tav_cache_remove_for(net_device* dev, uint why) {
  tav_trace("tav_cache_remove_if(%s): Begin\n", dev ? dev->name : "");
  tav_table_guard guard;
  tav_cache_remove_matching(why, [dev](tav_cache_type* entry) {
    if (entry->dev != dev) return false;
    if (tav_event_debug_on())
      printk("<7>TAV-EV: Remove entry for %s (%p), on interface %s\n", tav_entry_name_for_log(entry).text,
             static_cast<void*>(entry), tav_display_name(dev).text);
    return true;
  });
  return 0;
}

void tav_clear_table() {
  tav_trace("tav_clear_table(): Begin\n");
  tav_table_guard guard;
  tav_cache_remove_matching(TAV_REMOVED_CLEARED, [](tav_cache_type* entry) {
    if (tav_adj_debug_on())
      printk("<7>TAV-AD: Deleted table entry for %s, interface %s\n", tav_entry_name_for_log(entry).text,
             tav_display_name(entry->dev).text);
    return true;
  });
  tav_ports_forget_lost();
  // Under the lock, so no receiver takes a number between the clear and the reset.
  if (tavcommon) tavcommon->global_device_number.store(1);
}
