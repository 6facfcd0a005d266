#include "metrics_text.h"

#include <charconv>
#include <cmath>

#include "utf8.h"

namespace tavd::metrics {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_hex(std::string& out, char32_t c, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0x0f];
}

// One character of a label value: itself, its visible escape, or U+FFFD for a stray byte.
std::string label_piece(std::string_view seq, bool well_formed) {
  if (!well_formed) return "\xef\xbf\xbd";
  const char32_t c = tav_text::code_point({reinterpret_cast<const unsigned char*>(seq.data()), seq.size()});
  std::string piece;
  if (c < 0x20 || c == 0x7f) {
    piece = "\\x";
    append_hex(piece, c, 2);
  } else if (tav_text::is_hidden_or_control(c)) {  // C1 and the format characters
    piece = "\\u{";
    append_hex(piece, c, 4);
    piece += '}';
  } else {
    piece = seq;
  }
  return piece;
}

// The value as a scraper reads it: pieces while they fit whole.
std::string label_text(std::string_view bytes) {
  std::string text;
  while (!bytes.empty()) {
    const size_t n = tav_text::utf8_sequence_length(
        {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
    const std::string piece = label_piece(bytes.substr(0, n ? n : 1), n != 0);
    if (text.size() + piece.size() > kLabelValueMax) break;
    text += piece;
    bytes.remove_prefix(n ? n : 1);
  }
  return text;
}

// The format's escapes: the backslash, and the one other character that the place needs
// escaped (the line feed in HELP texts, the double quote in label values).
std::string escaped(std::string_view text, char special, std::string_view escape) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == special)
      out += escape;
    else
      out += c;
  }
  return out;
}

void append_number(std::string& out, uint64_t value) {
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, ec == std::errc() ? end : digits);
}

// Shortest fixed notation: Unix times read as times, not 1.7e+09.
void append_number(std::string& out, double value) {
  char digits[400];  // the longest finite double in fixed notation fits
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed);
  out.append(digits, ec == std::errc() ? end : digits);
}

}  // namespace

std::string label_value(std::string_view bytes) { return escaped(label_text(bytes), '"', "\\\""); }

void Exposition::family(std::string_view name, std::string_view type, std::string_view help) {
  text_.append("# HELP ").append(name).append(" ").append(escaped(help, '\n', "\\n")).append("\n");
  text_.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

void Exposition::series(std::string_view name, std::initializer_list<Label> labels) {
  text_.append(name);
  if (labels.size() == 0) {
    text_ += ' ';
    return;
  }
  char separator = '{';
  for (const Label& label : labels) {
    text_ += separator;
    text_.append(label.name).append("=\"").append(label_value(label.value)).append("\"");
    separator = ',';
  }
  text_.append("} ");
}

void Exposition::sample(std::string_view name, std::initializer_list<Label> labels, uint64_t value) {
  series(name, labels);
  append_number(text_, value);
  text_ += '\n';
}

void Exposition::sample(std::string_view name, std::initializer_list<Label> labels, double value) {
  series(name, labels);
  if (std::isnan(value))
    text_ += "NaN";
  else if (std::isinf(value))
    text_ += value > 0 ? "+Inf" : "-Inf";
  else
    append_number(text_, value);
  text_ += '\n';
}

void Exposition::single(std::string_view name, std::string_view type, std::string_view help, uint64_t value) {
  family(name, type, help);
  sample(name, {}, value);
}

void Exposition::single(std::string_view name, std::string_view type, std::string_view help, double value) {
  family(name, type, help);
  sample(name, {}, value);
}

}  // namespace tavd::metrics
