// A bounded text writer for one neighbour's report block.
//
// A block must fit the 2048 bytes the report engine leaves for each entry, yet a
// neighbour can announce a device identifier of well over a thousand characters, hundreds
// of addresses or many protocol hellos. The writer appends pieces up to the room's end and
// cuts the piece that reaches it; everything after that is dropped. Two bytes of the room
// stay reserved, so the block always ends with its line feed and a terminating zero and the
// next block's separator starts a line of its own.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "tav.h"

// Every entry's block, in both reports, starts with this separator line.
inline constexpr char TAV_ENTRY_SEPARATOR[] = "\n-------------------------";

struct tav_text {
  char* buf;
  uint pos;   // length of the text so far
  uint room;  // the most text bytes before the final line feed
};

inline tav_text tav_text_start(char* buf) {
  return tav_text{buf, 0, TAV_DUMP_ENTRY_ROOM - 2};
}

// Appends a constant label, cut at the room's end; returns the bytes appended.
inline uint tav_text_put(tav_text* out, const char* label) {
  const size_t want = std::strlen(label);
  const uint n = want < out->room - out->pos ? static_cast<uint>(want) : out->room - out->pos;
  std::memcpy(out->buf + out->pos, label, n);
  out->pos += n;
  out->buf[out->pos] = '\0';
  return n;
}

// Appends a formatted piece, cut at the room's end; returns the bytes appended.
inline uint tav_text_printf(tav_text* out, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
inline uint tav_text_printf(tav_text* out, const char* fmt, ...) {
  const uint free_bytes = out->room - out->pos;
  va_list args;
  va_start(args, fmt);
  const int want = std::vsnprintf(out->buf + out->pos, free_bytes + 1, fmt, args);
  va_end(args);
  if (want <= 0) return 0;
  const uint n = static_cast<uint>(want) < free_bytes ? static_cast<uint>(want) : free_bytes;
  out->pos += n;
  return n;
}

// Ends the block with its line feed and a zero byte; returns the block's length.
inline uint tav_text_finish(tav_text* out) {
  out->buf[out->pos++] = '\n';
  out->buf[out->pos] = '\0';
  return out->pos;
}

// The length of a text held in a fixed field, never reading past the field.
template <typename Char, size_t N>
inline int tav_field_len(const Char (&field)[N]) {
  const void* end = std::memchr(field, '\0', N);
  return static_cast<int>(end ? static_cast<const Char*>(end) - field : N);
}

// Whether an entry is reported at all: it has a name and its hold time has not run out.
inline boolean tav_entry_shown(const tav_cache_type* entry) {
  return entry && entry->entry_name && entry->expiration_time >= jiffies;
}

// The first 255 characters of the version text, which is what both reports show.
inline constexpr size_t TAV_VERSION_SHOWN_MAX = 255;
inline int tav_version_shown_len(const uchar* version) {
  return static_cast<int>(strnlen(reinterpret_cast<const char*>(version), TAV_VERSION_SHOWN_MAX));
}

// Address records are packed as type, length and the address bytes. A record longer than
// the 21-byte address room cannot have come from the decoder and leaves no way to find the
// records after it, so readers stop at it.
inline constexpr uchar TAV_ADDR_MAX_LEN = 21;
inline boolean tav_addr_record_sound(const uchar* record) { return record[1] <= TAV_ADDR_MAX_LEN; }
