// Text from the wire is any bytes. These helpers find the valid UTF-8 in it, for JSON
// (which must be UTF-8) and for a terminal (on which a stray byte may start a control
// sequence).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tav_text {

// The length of the well-formed UTF-8 sequence at the start of `bytes` (1 to 4), or 0 when
// it does not start with one (a stray continuation byte, an overlong form, a surrogate, a
// code point past U+10FFFF, a cut sequence).
size_t utf8_sequence_length(std::span<const unsigned char> bytes);

bool is_utf8(std::string_view text);

// The code point of a well-formed sequence, as utf8_sequence_length() measured it.
char32_t code_point(std::span<const unsigned char> sequence);

// Whether a terminal or a viewer acts on the code point instead of showing it: the C0 and
// C1 controls and DEL, the format characters that reorder text (bidirectional marks,
// embeddings, overrides and isolates) or hide it (zero-width characters, the byte order
// mark), and the line and paragraph separators. Every output that shows a neighbour's text
// escapes these.
bool is_hidden_or_control(char32_t c);

// The text with every byte that is not part of a well-formed sequence replaced by U+FFFD.
std::string utf8_replaced(std::string_view text);

// The text for a terminal: valid UTF-8 as it is, except that the characters
// is_hidden_or_control() names, the backslash and every byte outside a well-formed sequence
// are written as \xHH, one escape per byte.
std::string escaped_for_display(std::string_view text);

// Lowercase hexadecimal of the bytes, two digits each, and back; from_hex gives nothing
// useful (an empty text) for an odd length or a non-hex digit.
std::string to_hex(std::string_view bytes);
std::string from_hex(std::string_view hex);

}  // namespace tav_text
