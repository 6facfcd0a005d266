// The receive side's own declarations: the decoders, and the table operations that expect
// the table lock held. The checked frame and its bounded readers are in tav_frame.h.
#pragma once

#include <algorithm>
#include <cstring>
#include <span>

#include "tav.h"
#include "tav_frame.h"

inline bool tav_event_debug_on() { return tavcommon && tavcommon->tav_event_debug.load(); }
inline bool tav_pkt_debug_on() { return tavcommon && tavcommon->tav_pkt_debug.load(); }
inline bool tav_adj_debug_on() { return tavcommon && tavcommon->tav_adj_debug.load(); }

// Table operations for callers that already hold the table (tav_table_guard).
tav_cache_type* tav_hash_lookup_locked(const uchar* entry, int name_len, const uchar* port_id,
                                       uchar port_id_len, net_device* dev, ulong* device_num);
// Returns 1 when the entry was linked in; otherwise it stays with the caller.
boolean tav_hash_insert_locked(tav_cache_type* entry);
// The lookup through the name index, which must be ready (tav_index_ready); it only reads,
// so a refresh under its own lock may call it. device_num may be null.
tav_cache_type* tav_index_lookup(const uchar* entry, int name_len, const uchar* port_id, uchar port_id_len,
                                 net_device* dev, ulong* device_num);
// Hold times: read whole, and refreshed as an unchanged repeat does (a newer protocol
// version keeps its entry until it expires), also under a refresh lock alone.
ulong tav_expiration_of(const tav_cache_type* entry);
boolean tav_newer_version_holds(const tav_cache_type* entry, uchar version);
void tav_refresh_hold(tav_cache_type* entry, uchar version, uchar ttl);

// Applies one checked advertisement to the entry, with the table lock held. A new entry
// is inserted or released here; returns whether the entry is in the table afterwards.
boolean tav_insert_packet_info(const tav_frame& frame, net_device* orig_dev, tav_cache_type* cache_entry,
                               boolean new_entry);

// The name index (tav_index.cpp), all with the table held (tav_table_guard). TAV_INDEX_SLOTS
// chains, a power of two at least the largest table.
inline constexpr int TAV_INDEX_SLOTS = TAV_LIMIT_MAX_NEIGHBOURS;
void tav_index_seed();
u64 tav_name_key(const uchar* name, int name_len);
// Whether the index holds exactly the table's entries; rebuilds it when it does not.
boolean tav_index_usable();
// The same without the rebuild: it only reads, for a refresh under its own lock.
boolean tav_index_ready();
tav_cache_type* tav_index_chain(u64 key);
void tav_index_link(tav_cache_type* entry);
void tav_index_unlink(tav_cache_type* entry);  // an entry never linked is left alone

// What each port last heard (tav_ports.cpp), with the table held. TAV_PORT_SLOTS ports are
// followed at once; past them, a port's newcomers are told as additions.
inline constexpr int TAV_PORT_SLOTS = 1024;
struct tav_status_neighbour;
// An entry linked into the table, or released (one never linked is left alone): a release
// that leaves a port that heard only this entry without any keeps a view of it.
void tav_port_link(tav_cache_type* entry);
void tav_port_unlink(tav_cache_type* entry);
// For a new entry just linked: the view of the neighbour it takes the place of (another
// device or remote port, alone on a port that has none besides it now), counted as a
// change of that port; the caller frees it. Null when it is an addition.
tav_status_neighbour* tav_port_replaced(const tav_cache_type* entry);
ulong tav_port_changes(const char* name);
void tav_ports_forget_lost();  // a clear: what the ports lost is forgotten
void tav_ports_reset();

// Repeated advertisements (tav_repeat.cpp), with the table lock held.
struct tav_decode_marks {
  ulong invalid;
  ulong no_memory;
};
// Whether the advertisement is the one the entry's state was last decoded from.
boolean tav_repeats_last(const tav_cache_type* entry, const tav_frame& frame);
tav_decode_marks tav_decode_marks_now();
// Keeps the TLVs when their decode, begun at `before`, was clean; else forgets the copy.
void tav_remember_tlvs(tav_cache_type* entry, const tav_frame& frame, const tav_decode_marks& before);
void tav_forget_tlvs(tav_cache_type* entry);
// The frames each processor refreshed quickly (tav_repeat.cpp), under its refresh lock. The
// entry a frame of the same bytes, sender and interface refreshed, when no table guard has
// been taken since, or null; and the entry such a frame refreshed, remembered.
tav_cache_type* tav_repeat_seen(std::span<const uchar> pdu, const uchar* source, const net_device* dev);
void tav_repeat_note(const tav_frame& frame, const uchar* source, const net_device* dev, tav_cache_type* entry);
// Whether this processor may remember a frame of these bytes since the last table guard:
// read without its refresh lock, so only a hint that tav_repeat_seen may find one.
boolean tav_repeat_may_hold(std::span<const uchar> pdu, const uchar* source, const net_device* dev);
// Under the table guard, before anything in the table changes: every remembered frame is stale.
void tav_repeat_forget_all();

// Copies the bytes into a fixed field, no more than it holds.
template <typename Byte, size_t N>
void tav_copy_field(std::span<const uchar> bytes, Byte (&field)[N]) {
  static_assert(sizeof(Byte) == 1);
  if (!bytes.empty()) std::memcpy(field, bytes.data(), std::min(bytes.size(), N));
}

// A heap copy of a text followed by a NUL; null when memory is short.
uchar* tav_copy_text(std::span<const uchar> value, gfp_t flags);

// Whether a packed address record of this type and length is one the address decoder
// writes.
boolean tav_addr_record_valid(uchar type, uchar length);

// The TLV decoders of the decode table: each is handed one checked TLV (a frame's item,
// or bytes checked as one) and reads only within it.
void tav_handle_device_info(const tav_tlv& item, tav_cache_type* cache_entry, boolean new_entry);
void tav_handle_address_info(const tav_tlv& item, tav_cache_type* cache_entry, boolean new_entry);
void tav_handle_port_id_info(const tav_tlv& item, tav_cache_type* cache_entry, boolean new_entry);
void tav_handle_capabilities_info(const tav_tlv& item, tav_cache_type* cache_entry,
                                  boolean new_entry);
void tav_handle_version_info(const tav_tlv& item, tav_cache_type* cache_entry, boolean new_entry);
void tav_handle_platform_info(const tav_tlv& item, tav_cache_type* cache_entry, boolean new_entry);
void tav_handle_protocol_hello(const tav_tlv& item, tav_cache_type* cache_entry, boolean new_entry);
void tav_handle_grm_mgmt_domain(const tav_tlv& item, tav_cache_type* cache_entry,
                                boolean new_entry);
void tav_handle_native_vlan(const tav_tlv& item, tav_cache_type* cache_entry, boolean new_entry);
void tav_handle_duplex(const tav_tlv& item, tav_cache_type* cache_entry, boolean new_entry);

// The expiry queue (tav_expiry.cpp), all with the table held (tav_table_guard): the table's
// entries by the tick at which they are queued to expire, earliest first. A refresh under
// a refresh lock alone only ever lengthens a hold, so an entry is never queued for later
// than it expires: the ager meets it in time, and queues it again when it was refreshed.
inline constexpr int TAV_EXPIRY_ROOM = TAV_LIMIT_MAX_NEIGHBOURS;
void tav_expiry_reset();
void tav_expiry_add(tav_cache_type* entry);     // linked into the table just now
void tav_expiry_remove(tav_cache_type* entry);  // one never queued is left alone
void tav_expiry_update(tav_cache_type* entry);  // its expiration time was set under the table lock
// Whether the queue holds exactly the table's entries; rebuilds it (and the chains' back
// links) when it does not.
boolean tav_expiry_usable();
tav_cache_type* tav_expiry_first();
// Removes the queued entries whose time has come, earliest first; the table is held.
void tav_cache_age_queued(ulong now);
void tav_expiry_requeue_first();  // the first was refreshed: queued at its expiration time
// Arms the ager for the earliest entry or the period, whichever comes first.
void tav_ager_arm_locked(ulong now);
// Whether a hold of `ttl` seconds from now would end before the entry's present one.
boolean tav_hold_shortens(const tav_cache_type* entry, uchar ttl);
