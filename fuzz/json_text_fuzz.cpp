// Any bytes as a neighbour's text, through the JSON that tavd sends and tavctl prints, and
// through the rewrite of a JSON text on its own. The JSON is valid UTF-8, holds none of the
// code points that is_hidden_or_control() names raw (but the white space between tokens),
// and parses back to the text with every byte outside a well-formed sequence as U+FFFD.
// A valid JSON text keeps its meaning through the rewrite.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "json_text.h"
#include "utf8.h"

namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "json_text_fuzz: %s\n", what);
  std::abort();
}

std::span<const unsigned char> as_bytes(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// Every well-formed code point that a terminal would act on is allowed white space.
void check_nothing_raw(std::string_view json, bool line_feeds_allowed) {
  for (auto bytes = as_bytes(json); !bytes.empty();) {
    const size_t n = tav_text::utf8_sequence_length(bytes);
    const char32_t c = n ? tav_text::code_point(bytes.first(n)) : 0;
    const bool white_space = c == '\t' || c == '\r' || (c == '\n' && line_feeds_allowed);
    if (n && tav_text::is_hidden_or_control(c) && !white_space) fail("a control or hiding character raw");
    bytes = bytes.subspan(n ? n : 1);
  }
}

Json neighbour(const std::string& text) { return {{"device_id", text}, {text, Json::array({text, 1})}}; }

// The JSON of a value, on one line and indented: valid UTF-8 that parses, with nothing raw.
Json parsed_dumps(const Json& value) {
  Json parsed;
  for (const int indent : {-1, 2}) {
    const std::string json = tav_text::json_text(value, indent);
    if (!tav_text::is_utf8(json)) fail("JSON that is not UTF-8");
    check_nothing_raw(json, indent >= 0);
    if (json.find_first_of("\t\r") != std::string::npos || (indent < 0 && json.find('\n') != std::string::npos))
      fail("white space that the dump does not write");
    parsed = Json::parse(json, nullptr, false);
    if (parsed.is_discarded()) fail("JSON that does not parse");
  }
  return parsed;
}

// As tavd sends a neighbour's text (made UTF-8 first), as a value and, for the escaper's
// sake, as a key: it means that text. Bytes that are not UTF-8 still give sound JSON.
void check_dump(const std::string& text) {
  const std::string replaced = tav_text::utf8_replaced(text);
  if (parsed_dumps(neighbour(replaced)) != neighbour(replaced)) fail("JSON that means another text");
  if (replaced != text) parsed_dumps(neighbour(text));
}

// Any bytes through the rewrite; those that are a JSON text mean the same after it. The
// parser takes a NUL for the end of its input and skips a byte order mark before the text
// (which no dump writes), so the text compared ends before any NUL and starts without one.
void check_rewrite(const std::string& text) {
  check_nothing_raw(tav_text::with_hidden_escaped(text), true);
  const std::string json = text.substr(0, text.find('\0'));
  if (json.starts_with("\xef\xbb\xbf")) return;
  const Json before = Json::parse(json, nullptr, false);
  if (before.is_discarded()) return;
  const Json after = Json::parse(tav_text::with_hidden_escaped(json), nullptr, false);
  if (after.is_discarded() || after != before) fail("a JSON text whose meaning the rewrite changed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  check_dump(text);
  check_rewrite(text);
  return 0;
}
