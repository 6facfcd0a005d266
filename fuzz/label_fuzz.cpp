// Any bytes as a neighbour's text, through the label value of /metrics. The value is valid
// UTF-8, holds no control or hiding character raw (is_hidden_or_control()), uses only the
// format's escapes (\\, \" and \n), and reads, once they are undone, as at most
// kLabelValueMax bytes; printable ASCII but the backslash reads as it was sent, up to that
// bound.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "metrics_text.h"
#include "utf8.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "label_fuzz: %s\n", what);
  std::abort();
}

// The value a scraper reads: the format's escapes undone.
std::string as_read(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '"') fail("a quote not escaped");
    if (value[i] != '\\') {
      out += value[i];
      continue;
    }
    if (++i == value.size()) fail("a value ending in a lone backslash");
    if (value[i] == 'n')
      out += '\n';
    else if (value[i] == '\\' || value[i] == '"')
      out += value[i];
    else
      fail("an escape the format does not know");
  }
  return out;
}

void check_nothing_raw(std::string_view value) {
  auto bytes = std::span(reinterpret_cast<const unsigned char*>(value.data()), value.size());
  while (!bytes.empty()) {
    const size_t n = tav_text::utf8_sequence_length(bytes);
    if (n == 0) fail("a value that is not UTF-8");
    if (tav_text::is_hidden_or_control(tav_text::code_point(bytes.first(n)))) fail("a control or hiding character raw");
    bytes = bytes.subspan(n);
  }
}

bool printable_ascii_without_backslash(std::string_view text) {
  for (const char c : text)
    if (c < 0x20 || c > 0x7e || c == '\\') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const std::string value = tavd::metrics::label_value(raw);  // as it stands between the quotes
  check_nothing_raw(value);
  const std::string read = as_read(value);
  if (read.size() > tavd::metrics::kLabelValueMax) fail("a value past its bound");
  if (printable_ascii_without_backslash(raw) && read != raw.substr(0, tavd::metrics::kLabelValueMax))
    fail("plain text not shown as it is, up to the bound");
  return 0;
}
