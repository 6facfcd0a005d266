#include "json_text.h"

#include <span>

#include "utf8.h"

namespace tav_text {

namespace {

constexpr char kHex[] = "0123456789abcdef";

bool is_json_white_space(char32_t c) { return c == '\t' || c == '\n' || c == '\r'; }

// Code points outside the basic plane would need a surrogate pair; none is escaped.
void append_escape(std::string& out, char32_t c) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0x0f];
}

}  // namespace

std::string with_hidden_escaped(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(json.data()), json.size());
  while (!bytes.empty()) {
    const size_t n = utf8_sequence_length(bytes);
    const auto seq = bytes.first(n ? n : 1);  // a stray byte is no character: kept
    const char32_t c = code_point(seq);
    if (n && is_hidden_or_control(c) && !is_json_white_space(c))
      append_escape(out, c);
    else
      out.append(reinterpret_cast<const char*>(seq.data()), seq.size());
    bytes = bytes.subspan(seq.size());
  }
  return out;
}

std::string json_text(const nlohmann::ordered_json& value, int indent) {
  return with_hidden_escaped(value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

}  // namespace tav_text
