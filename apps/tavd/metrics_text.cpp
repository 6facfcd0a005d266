#include "metrics_text.h"

#include <charconv>
#include <cmath>

#include "utf8.h"

namespace tavd::metrics {

namespace {

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }

// HELP texts escape only the backslash and the line feed.
std::string escaped_help(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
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

std::string label_text(std::string_view raw) {
  // Only what can survive the cut is looked at; the 3 bytes past it complete a character
  // that straddles it, which is then cut whole rather than replaced.
  std::string text = tav_text::utf8_replaced(raw.substr(0, kLabelValueMax + 3));
  if (text.size() > kLabelValueMax) {
    size_t cut = kLabelValueMax;
    while (cut > 0 && continuation(text[cut])) --cut;
    text.resize(cut);
  }
  return text;
}

std::string escaped_label(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out;
}

void Exposition::family(std::string_view name, std::string_view type, std::string_view help) {
  text_.append("# HELP ").append(name).append(" ").append(escaped_help(help)).append("\n");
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
    text_.append(label.name).append("=\"").append(escaped_label(label_text(label.value))).append("\"");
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
