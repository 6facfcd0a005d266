// The Prometheus text exposition format (version 0.0.4): metric families, samples and
// label values made safe from any bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace tavd::metrics {

// Label values hold at most this many bytes of UTF-8 (before escaping), cut at a
// character boundary: a neighbour's texts may be up to 512 bytes of anything.
inline constexpr size_t kLabelValueMax = 128;

// The value as UTF-8 with every byte outside a well-formed sequence replaced by U+FFFD,
// cut to kLabelValueMax bytes; not yet escaped.
std::string label_text(std::string_view raw);

// A label value escaped as the format requires: backslash, double quote and line feed.
std::string escaped_label(std::string_view text);

struct Label {
  std::string_view name;
  std::string_view value;  // any bytes: label_text() and escaping are applied on output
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
