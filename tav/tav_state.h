// The image part of the status interface (tav_status.h): the neighbour table kept across
// a reload of the module, an image of every entry that is still held, taken at module stop
// and given back at the next start.
//
// The image holds each entry as the decoders left it (texts with their received lengths,
// the address list, the protocol hellos, the device number, the sender's address), the
// interface it was heard on, and its hold time left when the image was taken. Reading one
// back checks every field against what the decoders can store before anything is
// allocated, so an image that was cut, altered or made by other means restores nothing.
//
// Layout, numbers most significant byte first:
//   header (40 bytes): "TAVSTATE", format (u16), flags (u16), entries (u32), tick of
//     the save (u64), next device number (u64), body length (u32), CRC-32 of the body (u32)
//   body: the entries in report order, each
//     interface name length (u8) and name, interface index (u32), ticks left (u32),
//     device number (u64), advertisement version (u8), sender's address (6),
//     capabilities (u32), native VLAN (u16), duplex (u16),
//     port length (u8) and the 30-byte port field, platform length (u8) and its 40-byte
//     field, domain received (u8), domain length (u8) and its 33-byte field,
//     device ID length (u32) and bytes, version present (u8), length (u32) and bytes,
//     address list present (u8), records (u32), bytes (u32) and the packed records,
//     protocol hellos (u16), each OUI (3), protocol ID (2), payload length (u8), payload.
#pragma once

#include <span>

#include "tav.h"

inline constexpr ushort TAV_STATE_FORMAT = 1;
inline constexpr size_t TAV_STATE_HEADER_LEN = 40;
inline constexpr ushort TAV_STATE_PROTOCOL_RAN = 0x1;  // flags: the protocol was on at the save

struct tav_state_image {
  uchar* data;  // one heap block, freed with kfree
  size_t len;
  uint count;  // entries in it
};

// Copies every entry still held into a new image. 0, or -ENOMEM (nothing allocated).
int tav_state_save(tav_state_image* out);

// Re-creates the entries of an image whose hold time has not run out, each with the time
// it has left, on the interface it was heard on when that is still there and up. The
// counters do not move. The table must be empty (as at module start). Returns the number
// of entries restored, or a negative error number after one log line that says why the
// image was ignored.
int tav_state_restore(std::span<const uchar> image);

// What enable_tav does in place of clearing the table: the first switch-on after a
// restore made while the protocol was off keeps the restored entries, which were learnt
// while it ran before the reload. Any later switch-on clears as always.
void tav_state_clear_on_enable();
// Forgets an earlier restore: called at module start.
void tav_state_reset();

// CRC-32 (IEEE 802.3), as the image's header carries it.
uint tav_state_crc32(std::span<const uchar> bytes);
