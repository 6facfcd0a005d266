// The Prometheus text exposition format (version 0.0.4): metric families, samples and
// label values made safe from any bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tavd::metrics {

// Label values hold at most this many bytes (as a scraper reads them, once the format's
// own escapes are undone), cut before a character or an escape that would not fit whole:
// a neighbour's texts may be up to 512 bytes of anything.
inline constexpr size_t kLabelValueMax = 128;

// Any bytes as a label value, written as it stands between the double quotes: valid UTF-8
// (a byte outside a well-formed sequence becomes U+FFFD); C0 controls and DEL as the
// plain text \xHH, C1 controls and the characters that reorder or hide text (bidi marks,
// embeddings, overrides and isolates, zero-width characters, line and paragraph
// separators) as \u{HHHH}, lowercase hex; then the format's escapes of the backslash and
// the double quote. No byte below 0x20 and no DEL is left. A backslash sent as such stays
// one, so a value that reads \x1b may also be those four characters: the exact bytes are
// in tavctl's JSON.
std::string label_value(std::string_view bytes);

struct Label {
  std::string_view name;
  std::string_view value;  // any bytes: written through label_value()
};

// Appends families and their samples to one exposition text.
class Exposition {
 public:
  // "# HELP" and "# TYPE" lines; type is counter, gauge or untyped.
  void family(std::string_view name, std::string_view type, std::string_view help);
  void sample(std::string_view name, std::initializer_list<Label> labels, uint64_t value);
  void sample(std::string_view name, std::initializer_list<Label> labels, double value);
  // A family with its one unlabelled sample.
  void single(std::string_view name, std::string_view type, std::string_view help, uint64_t value);
  void single(std::string_view name, std::string_view type, std::string_view help, double value);

  // Text formatted apart (another family's samples, gathered in the same loop).
  void append(std::string_view text) { text_.append(text); }
  const std::string& text() const { return text_; }
  std::string take() { return std::move(text_); }

 private:
  void series(std::string_view name, std::initializer_list<Label> labels);
  std::string text_;
};

}  // namespace tavd::metrics
