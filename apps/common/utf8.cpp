#include "utf8.h"

#include <utility>

namespace tav_text {

namespace {

constexpr char kHex[] = "0123456789abcdef";

std::span<const unsigned char> as_bytes(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

bool continuation(unsigned char c) { return (c & 0xc0) == 0x80; }

// The lowest and highest second byte a lead byte allows, which rules out overlong forms,
// surrogates and code points past U+10FFFF (RFC 3629's table).
struct Lead {
  size_t length;
  unsigned char second_min;
  unsigned char second_max;
};

Lead lead_of(unsigned char c) {
  if (c < 0x80) return {1, 0, 0};
  if (c >= 0xc2 && c <= 0xdf) return {2, 0x80, 0xbf};
  if (c == 0xe0) return {3, 0xa0, 0xbf};
  if (c == 0xed) return {3, 0x80, 0x9f};
  if (c >= 0xe1 && c <= 0xef) return {3, 0x80, 0xbf};
  if (c == 0xf0) return {4, 0x90, 0xbf};
  if (c >= 0xf1 && c <= 0xf3) return {4, 0x80, 0xbf};
  if (c == 0xf4) return {4, 0x80, 0x8f};
  return {0, 0, 0};
}

void append_escape(std::string& out, unsigned char c) {
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 0x0f];
}

// The first byte's bits that a lead byte of a sequence of each length carries.
constexpr unsigned char kLeadBits[] = {0, 0x7f, 0x1f, 0x0f, 0x07};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

size_t utf8_sequence_length(std::span<const unsigned char> bytes) {
  if (bytes.empty()) return 0;
  const Lead lead = lead_of(bytes[0]);
  if (lead.length <= 1 || bytes.size() < lead.length) return lead.length == 1 ? 1 : 0;
  if (bytes[1] < lead.second_min || bytes[1] > lead.second_max) return 0;
  for (size_t i = 2; i < lead.length; ++i)
    if (!continuation(bytes[i])) return 0;
  return lead.length;
}

namespace {

// Calls fn(sequence, well_formed) for each well-formed sequence and each stray byte.
template <typename Fn>
void for_each_sequence(std::string_view text, Fn&& fn) {
  auto bytes = as_bytes(text);
  while (!bytes.empty()) {
    const size_t n = utf8_sequence_length(bytes);
    fn(bytes.first(n ? n : 1), n != 0);
    bytes = bytes.subspan(n ? n : 1);
  }
}

void append(std::string& out, std::span<const unsigned char> bytes) {
  out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

char32_t code_point(std::span<const unsigned char> sequence) {
  if (sequence.empty() || sequence.size() > 4) return 0;
  char32_t c = sequence[0] & kLeadBits[sequence.size()];
  for (const unsigned char next : sequence.subspan(1)) c = c << 6 | (next & 0x3f);
  return c;
}

bool is_hidden_or_control(char32_t c) {
  static constexpr std::pair<char32_t, char32_t> kRanges[] = {
      {0x00, 0x1f},      // C0
      {0x7f, 0x9f},      // DEL and C1
      {0x061c, 0x061c},  // Arabic letter mark
      {0x200b, 0x200f},  // zero-width space, non-joiner, joiner; left-to-right, right-to-left marks
      {0x2028, 0x2029},  // line and paragraph separators, which break a line as a line feed does
      {0x202a, 0x202e},  // embeddings and overrides
      {0x2060, 0x2060},  // word joiner
      {0x2066, 0x2069},  // isolates
      {0xfeff, 0xfeff},  // zero-width no-break space, the byte order mark
  };
  for (const auto& [first, last] : kRanges)
    if (c >= first && c <= last) return true;
  return false;
}

bool is_utf8(std::string_view text) {
  bool valid = true;
  for_each_sequence(text, [&](std::span<const unsigned char>, bool well_formed) { valid = valid && well_formed; });
  return valid;
}

std::string utf8_replaced(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_sequence(text, [&](std::span<const unsigned char> seq, bool well_formed) {
    if (well_formed)
      append(out, seq);
    else
      out += "\xef\xbf\xbd";
  });
  return out;
}

std::string escaped_for_display(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_sequence(text, [&](std::span<const unsigned char> seq, bool well_formed) {
    if (well_formed && seq[0] != '\\' && !is_hidden_or_control(code_point(seq)))
      append(out, seq);
    else
      for (const unsigned char c : seq) append_escape(out, c);
  });
  return out;
}

std::string to_hex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const unsigned char c : as_bytes(bytes)) {
    out += kHex[c >> 4];
    out += kHex[c & 0x0f];
  }
  return out;
}

std::string from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return {};
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = hex_value(hex[i]);
    const int low = hex_value(hex[i + 1]);
    if (high < 0 || low < 0) return {};
    out += static_cast<char>(high << 4 | low);
  }
  return out;
}

}  // namespace tav_text
