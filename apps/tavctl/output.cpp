#include "output.h"

#include <algorithm>
#include <cstdio>

#include "json_text.h"
#include "utf8.h"

namespace tavctl {

namespace {

// Columns counted in code points, which is close enough for the texts shown.
size_t display_width(const std::string& text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xc0) != 0x80; }));
}

void print_row(const std::vector<std::string>& row, const std::vector<size_t>& widths, const Style& style) {
  std::string line;
  for (size_t i = 0; i < row.size(); ++i) {
    const bool last = i + 1 == row.size();
    line += row[i];
    if (last) break;
    if (style.terminal)
      line += std::string(widths[i] - display_width(row[i]) + 2, ' ');
    else
      line += '\t';
  }
  std::printf("%s\n", line.c_str());
}

}  // namespace

void Table::print(const Style& style) const {
  std::vector<size_t> widths(headers_.size(), 0);
  auto widen = [&](const std::vector<std::string>& row) {
    for (size_t i = 0; i < row.size() && i < widths.size(); ++i) widths[i] = std::max(widths[i], display_width(row[i]));
  };
  if (style.legend) widen(headers_);
  for (const auto& row : rows_) widen(row);
  if (style.legend) print_row(headers_, widths, style);
  for (const auto& row : rows_) print_row(row, widths, style);
}

std::string field_bytes(const Json& object, const std::string& name) {
  const auto hex = object.find(name + "_hex");
  if (hex != object.end() && hex->is_string()) return tav_text::from_hex(hex->get<std::string>());
  const auto text = object.find(name);
  if (text != object.end() && text->is_string()) return text->get<std::string>();
  return {};
}

std::string display_text(const Json& object, const std::string& name) {
  const auto text = object.find(name);
  if (text == object.end() || text->is_null()) return "-";
  const std::string shown = tav_text::escaped_for_display(field_bytes(object, name));
  return shown.empty() ? "-" : shown;
}

std::string cell(const Json& value) {
  if (value.is_null()) return "-";
  if (value.is_string()) return tav_text::escaped_for_display(value.get<std::string>());
  if (value.is_boolean()) return value.get<bool>() ? "yes" : "no";
  return tav_text::json_text(value);  // a number, or what a server sent in its place
}

std::string shown(const std::string& text) { return tav_text::escaped_for_display(text); }

void print_json(const Json& value, const Style& style) {
  std::printf("%s\n", tav_text::json_text(value, style.terminal ? 2 : -1).c_str());
}

}  // namespace tavctl
