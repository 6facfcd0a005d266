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

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The digit run at the start of TEXT, and the rest after it.
std::string_view take_digits(std::string_view& text) {
  size_t end = 0;
  while (end < text.size() && is_digit(text[end])) ++end;
  const std::string_view digits = text.substr(0, end);
  text.remove_prefix(end);
  return digits;
}

// -1, 0 or 1, as two digit runs compare by value, then by their leading zeros.
int compare_numbers(std::string_view a, std::string_view b) {
  const std::string_view a_value = a.substr(std::min(a.find_first_not_of('0'), a.size()));
  const std::string_view b_value = b.substr(std::min(b.find_first_not_of('0'), b.size()));
  if (a_value.size() != b_value.size()) return a_value.size() < b_value.size() ? -1 : 1;
  if (const int c = a_value.compare(b_value); c != 0) return c < 0 ? -1 : 1;
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

std::string text_of(const Json& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

bool natural_less(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    if (is_digit(a.front()) && is_digit(b.front())) {
      if (const int c = compare_numbers(take_digits(a), take_digits(b)); c != 0) return c < 0;
      continue;
    }
    if (a.front() != b.front()) return static_cast<unsigned char>(a.front()) < static_cast<unsigned char>(b.front());
    a.remove_prefix(1);
    b.remove_prefix(1);
  }
  return a.empty() && !b.empty();
}

void sort_neighbours(Json& list) {
  if (!list.is_array()) return;
  std::stable_sort(list.begin(), list.end(), [](const Json& x, const Json& y) {
    for (const char* field : {"interface", "device_id", "port"}) {
      const std::string a = field_bytes(x, field);
      const std::string b = field_bytes(y, field);
      if (natural_less(a, b)) return true;
      if (natural_less(b, a)) return false;
    }
    return false;
  });
}

void sort_interfaces(Json& list) {
  if (!list.is_array()) return;
  std::stable_sort(list.begin(), list.end(),
                   [](const Json& x, const Json& y) { return natural_less(text_of(x, "name"), text_of(y, "name")); });
}

std::string shown(const std::string& text) { return tav_text::escaped_for_display(text); }

void print_json(const Json& value, const Style& style) {
  std::printf("%s\n", tav_text::json_text(value, style.terminal ? 2 : -1).c_str());
}

}  // namespace tavctl
