// A bounded text writer for one neighbour's report block.
//
// A block must fit the 2048 bytes the report engine leaves for each entry, yet a
// neighbour can announce a device identifier of well over a thousand characters, hundreds
// of addresses or many protocol hellos. The writer appends pieces up to the room's end and
// cuts the piece that reaches it; everything after that is dropped. Two bytes of the room
// stay reserved, so the block always ends with its line feed and a terminating zero and the
// next block's separator starts a line of its own. The zero is written where a text may be
// read as it stands (a cut, an escaped text, the block's end), not after every piece.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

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

// The writer's small pieces run a few dozen times a block; they are inlined so that a
// constant label is copied as a few moves and a room check is a single compare.
#define TAV_TEXT_INLINE inline __attribute__((always_inline))

// The free bytes left in the room.
TAV_TEXT_INLINE uint tav_text_free(const tav_text* out) { return out->room - out->pos; }

// Appends the part of `n` bytes that fits and ends the text there.
inline uint tav_text_put_cut(tav_text* out, const char* text, size_t n) {
  const uint kept = n < tav_text_free(out) ? static_cast<uint>(n) : tav_text_free(out);
  std::memcpy(out->buf + out->pos, text, kept);
  out->pos += kept;
  out->buf[out->pos] = '\0';
  return kept;
}

// Appends `n` bytes, cut at the room's end; returns the bytes appended.
TAV_TEXT_INLINE uint tav_text_put_n(tav_text* out, const char* text, size_t n) {
  if (__builtin_expect(n > tav_text_free(out), 0)) return tav_text_put_cut(out, text, n);
  std::memcpy(out->buf + out->pos, text, n);
  out->pos += static_cast<uint>(n);
  return static_cast<uint>(n);
}

// Appends a constant label, cut at the room's end; returns the bytes appended.
TAV_TEXT_INLINE uint tav_text_put(tav_text* out, const char* label) {
  return tav_text_put_n(out, label, __builtin_strlen(label));
}

// A number in decimal, as "%lu" writes it (and "%d", with its sign, for a negative one).
// The reports print a number or two per line; printf would cost more than all the rest.
// Where the room holds the longest number, the digits are written in place.
inline constexpr uint TAV_TEXT_ULONG_MAX_DIGITS = 20;
TAV_TEXT_INLINE uint tav_text_digits(unsigned long value) {
  uint n = 1;
  for (; value >= 10; value /= 10) n++;
  return n;
}
TAV_TEXT_INLINE void tav_text_write_digits(char* end, unsigned long value) {
  do {
    *--end = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
}
TAV_TEXT_INLINE uint tav_text_put_ulong(tav_text* out, unsigned long value) {
  if (__builtin_expect(tav_text_free(out) < TAV_TEXT_ULONG_MAX_DIGITS, 0)) {
    char digits[TAV_TEXT_ULONG_MAX_DIGITS];
    const uint n = tav_text_digits(value);
    tav_text_write_digits(digits + n, value);
    return tav_text_put_n(out, digits, n);
  }
  const uint n = tav_text_digits(value);
  tav_text_write_digits(out->buf + out->pos + n, value);
  out->pos += n;
  return n;
}
TAV_TEXT_INLINE uint tav_text_put_long(tav_text* out, long value) {
  if (value >= 0) return tav_text_put_ulong(out, static_cast<unsigned long>(value));
  const uint n = tav_text_put_n(out, "-", 1);
  return n + tav_text_put_ulong(out, 0ul - static_cast<unsigned long>(value));
}
// Two lower-case hex digits, as "%02x" writes a byte.
TAV_TEXT_INLINE uint tav_text_put_hex2(tav_text* out, uchar byte) {
  static constexpr char hex[] = "0123456789abcdef";
  const char digits[2] = {hex[byte >> 4], hex[byte & 0x0f]};
  return tav_text_put_n(out, digits, sizeof digits);
}
// A label followed by a number: most lines of both reports.
TAV_TEXT_INLINE uint tav_text_put_number(tav_text* out, const char* label, long value) {
  const uint n = tav_text_put(out, label);
  return n + tav_text_put_long(out, value);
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

// Appends one byte as the escape \xHH, whole; where it no longer fits, the block ends there.
inline uint tav_text_put_byte_escape(tav_text* out, uchar c) {
  if (out->room - out->pos < 4) {
    out->room = out->pos;
    return 0;
  }
  tav_text_put_n(out, "\\x", 2);  // whole: the room holds all four bytes
  return 2 + tav_text_put_hex2(out, c);
}

// Text that a neighbour sent is shown as received, except every byte that could end a
// line, move a terminal's cursor or hide what follows (0x00-0x1f, 0x7f), and the backslash
// that introduces the escapes, which is written as \xHH.
TAV_TEXT_INLINE bool tav_text_byte_plain(uchar c) { return c >= 0x20 && c != 0x7f && c != '\\'; }

// Eight bytes are checked at once where a word can be read and written whole. In the
// word's mask the lowest flagged byte is the first that is not plain; flags above it may be
// false, never one below it.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
inline constexpr bool TAV_TEXT_WORDS = true;
#else
inline constexpr bool TAV_TEXT_WORDS = false;
#endif
using tav_text_word = unsigned long long;
inline constexpr tav_text_word TAV_TEXT_ONES = 0x0101010101010101ull;
inline constexpr tav_text_word TAV_TEXT_HIGHS = 0x8080808080808080ull;
TAV_TEXT_INLINE tav_text_word tav_text_bytes_below(tav_text_word w, uchar bound) {
  return (w - TAV_TEXT_ONES * bound) & ~w & TAV_TEXT_HIGHS;
}
TAV_TEXT_INLINE tav_text_word tav_text_bytes_equal(tav_text_word w, uchar c) {
  return tav_text_bytes_below(w ^ (TAV_TEXT_ONES * c), 1);
}
TAV_TEXT_INLINE tav_text_word tav_text_not_plain(tav_text_word w) {
  return tav_text_bytes_below(w, 0x20) | tav_text_bytes_equal(w, 0x7f) | tav_text_bytes_equal(w, '\\');
}
// The plain bytes at the word's start (8 when all are).
TAV_TEXT_INLINE size_t tav_text_word_plain(tav_text_word w) {
  const tav_text_word flags = tav_text_not_plain(w);
  return flags ? static_cast<size_t>(__builtin_ctzll(flags)) / 8 : 8;
}

// Appends the run of plain bytes that starts `text` (`len` bytes), cut at the room's end;
// returns its length. Words are copied whole as they are checked, so bytes past the run
// may be written, but never past the room: they are overwritten by what follows.
TAV_TEXT_INLINE size_t tav_text_put_plain(tav_text* out, const uchar* text, size_t len) {
  const size_t free_bytes = tav_text_free(out);
  const size_t limit = len < free_bytes ? len : free_bytes;
  char* to = out->buf + out->pos;
  size_t k = 0;
  if (TAV_TEXT_WORDS) {
    tav_text_word w;
    for (; k + 8 <= limit; k += 8) {
      std::memcpy(&w, text + k, 8);
      std::memcpy(to + k, &w, 8);
      const size_t plain = tav_text_word_plain(w);
      if (plain < 8) {
        out->pos += static_cast<uint>(k + plain);
        return k + plain;
      }
    }
    // The last few bytes: the word that ends at the limit, moved down to start at k.
    const size_t rest = limit - k;
    if (rest && limit >= 8 && k + 8 <= free_bytes) {
      std::memcpy(&w, text + limit - 8, 8);
      w >>= 8 * (8 - rest);
      std::memcpy(to + k, &w, 8);
      const size_t plain = tav_text_word_plain(w);
      k += plain < rest ? plain : rest;
      out->pos += static_cast<uint>(k);
      return k;
    }
  }
  for (; k < limit && tav_text_byte_plain(text[k]); k++) to[k] = static_cast<char>(text[k]);
  out->pos += static_cast<uint>(k);
  return k;
}

// Appends text that a neighbour sent, with its whole length, escaped as above. An escape
// never is cut in two: where one no longer fits, the block ends there.
inline uint tav_text_put_escaped(tav_text* out, const uchar* text, size_t len) {
  const uint start = out->pos;
  size_t i = 0;
  while (i < len && out->pos < out->room) {
    i += tav_text_put_plain(out, text + i, len - i);
    if (i < len && out->pos < out->room) tav_text_put_byte_escape(out, text[i++]);
  }
  out->buf[out->pos] = '\0';
  return out->pos - start;
}

// Ends the block with its line feed and a zero byte; returns the block's length.
inline uint tav_text_finish(tav_text* out) {
  out->buf[out->pos++] = '\n';
  out->buf[out->pos] = '\0';
  return out->pos;
}

// The length of a text held in a fixed field, never reading past the field.
// The fields are a few dozen bytes: they are searched a word at a time, in line.
template <typename Char, size_t N>
TAV_TEXT_INLINE int tav_field_len(const Char (&field)[N]) {
  static_assert(sizeof(Char) == 1);
  size_t k = 0;
  if (TAV_TEXT_WORDS) {
    for (; k + 8 <= N; k += 8) {
      tav_text_word w;
      std::memcpy(&w, field + k, 8);
      if (const tav_text_word zeros = tav_text_bytes_below(w, 1))
        return static_cast<int>(k + static_cast<size_t>(__builtin_ctzll(zeros)) / 8);
    }
  }
  while (k < N && field[k] != 0) k++;
  return static_cast<int>(k);
}

// The received length of a neighbour's text. The decoders record it beside the text, since
// the text may hold a NUL of its own; an entry filled by other means has only the
// NUL-terminated text, so the longer of the two counts.
inline int tav_received_len(int recorded, int up_to_nul) {
  return recorded > up_to_nul ? recorded : up_to_nul;
}
// The length shown: a text may end in the NUL that terminates it, as the built-in version
// and platform texts are sent; that one is no part of what the text says. Any other NUL is
// shown.
inline int tav_without_terminator(const uchar* text, int len) {
  return len > 0 && text[len - 1] == '\0' ? len - 1 : len;
}
inline int tav_name_received_len(const tav_cache_type* entry) {
  return tav_received_len(entry->entry_name_len,
                          static_cast<int>(std::strlen(reinterpret_cast<const char*>(entry->entry_name))));
}
inline int tav_name_len(const tav_cache_type* entry) {
  return tav_without_terminator(entry->entry_name, tav_name_received_len(entry));
}
inline int tav_port_len(const tav_cache_type* entry) {
  const int len = tav_received_len(entry->port_text_len, tav_field_len(entry->port_id));
  return tav_without_terminator(entry->port_id, len < TAV_PORT_ID_MAX ? len : TAV_PORT_ID_MAX);
}
inline int tav_platform_len(const tav_cache_type* entry) {
  const int len = tav_received_len(entry->platform_len, tav_field_len(entry->platform));
  return tav_without_terminator(entry->platform, len < TAV_PLATFORM_MAX ? len : TAV_PLATFORM_MAX);
}
inline int tav_domain_len(const tav_cache_type* entry) {
  const int len = tav_received_len(entry->domain_text_len, tav_field_len(entry->grm_mgmt_domain));
  return tav_without_terminator(reinterpret_cast<const uchar*>(entry->grm_mgmt_domain),
                                len < TAV_GRM_DOMAIN_MAX ? len : TAV_GRM_DOMAIN_MAX);
}
// The stored version text's length (its block holds that many bytes and a NUL).
inline int tav_version_len(const tav_cache_type* entry) {
  return tav_received_len(entry->version_len,
                          static_cast<int>(std::strlen(reinterpret_cast<const char*>(entry->version))));
}
inline int tav_version_text_len(const tav_cache_type* entry) {
  return tav_without_terminator(entry->version, tav_version_len(entry));
}

// The first 255 characters of the version text, which is what both reports show.
inline constexpr int TAV_VERSION_SHOWN_MAX = 255;
inline int tav_version_shown_len(const tav_cache_type* entry) {
  const int len = tav_version_text_len(entry);
  return len < TAV_VERSION_SHOWN_MAX ? len : TAV_VERSION_SHOWN_MAX;
}

// A neighbour's text that a report prints on lines of its own keeps its line feeds: a
// version of several lines reads so in both reports. No line of it may read like one of
// the reports' own (the entry separator, a label of either format), so no neighbour can
// forge an entry or a field: a line feed that would start such a line is escaped like any
// other control byte, and so is the text's first byte when the text itself starts one.
inline bool tav_text_line_forges(const uchar* rest, size_t len) {
  static constexpr std::string_view report_lines[] = {
      "-",           "tavCache",      "Device ID:",  "Entry address", "  IP address:",
      "  CLNS address:", "Platform:",  "Interface:",  "Holdtime",      "Version :",
      "advertisement version:", "Protocol Hello:", "GRM Management Domain:", "Native VLAN:", "Duplex:",
  };
  if (len == 0) return false;
  for (std::string_view line : report_lines) {
    if (line[0] == static_cast<char>(rest[0]) && len >= line.size() &&
        std::memcmp(rest, line.data(), line.size()) == 0)
      return true;
  }
  return false;
}

// Appends such a text, which the report has placed at the start of a line.
inline uint tav_text_put_lines(tav_text* out, const uchar* text, size_t len) {
  const uint start = out->pos;
  size_t i = 0;
  if (tav_text_line_forges(text, len)) {
    if (!tav_text_put_byte_escape(out, text[0])) return out->pos - start;
    i = 1;
  }
  while (i < len && out->pos < out->room) {
    i += tav_text_put_plain(out, text + i, len - i);
    if (i >= len || out->pos >= out->room) break;
    const uchar c = text[i++];
    if (c == '\n' && !tav_text_line_forges(text + i, len - i)) {
      tav_text_put_n(out, "\n", 1);
    } else {
      tav_text_put_byte_escape(out, c);
    }
  }
  out->buf[out->pos] = '\0';
  return out->pos - start;
}

inline uint tav_text_put_version(tav_text* out, const tav_cache_type* entry) {
  return tav_text_put_lines(out, entry->version, static_cast<size_t>(tav_version_shown_len(entry)));
}

// Whether an entry is reported at all: it has a name and its hold time has not run out.
inline boolean tav_entry_shown(const tav_cache_type* entry) {
  return entry && entry->entry_name && entry->expiration_time >= jiffies;
}


// Address records are packed as type, length and the address bytes. A record longer than
// the 21-byte address room cannot have come from the decoder and leaves no way to find the
// records after it, so readers stop at it.
inline constexpr uchar TAV_ADDR_MAX_LEN = 21;
inline boolean tav_addr_record_sound(const uchar* record) { return record[1] <= TAV_ADDR_MAX_LEN; }
