// How tavctl writes: aligned tables for a terminal, tab-separated fields for a pipe, and
// every text a neighbour sent escaped for display.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tavctl {

using Json = nlohmann::ordered_json;

struct Style {
  bool terminal = false;   // stdout is a terminal
  bool legend = true;      // headers and footers; off with --no-legend
};

class Table {
 public:
  explicit Table(std::vector<std::string> headers) : headers_(std::move(headers)) {}
  // Cells are shown as given: escape neighbour text with display_text() first.
  void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }
  size_t size() const { return rows_.size(); }
  void print(const Style& style) const;

 private:
  std::vector<std::string> headers_;
  std::vector<std::vector<std::string>> rows_;
};

// A text field of the daemon's JSON as its exact bytes (from "<name>_hex" when the daemon
// gave one), escaped for a terminal; "-" when it is null or missing.
std::string display_text(const Json& object, const std::string& name);
// The bytes of a text field, exact when "<name>_hex" is there.
std::string field_bytes(const Json& object, const std::string& name);
// A number, a boolean or a text of the daemon's JSON for a table cell; whatever else a
// server sent in its place, escaped as well.
std::string cell(const Json& value);
// Any text for a terminal, as tavctl's own messages and the server's are shown: escaped.
std::string shown(const std::string& text);

// Names in the order an operator scans them: runs of digits by their value (l2 before
// l10, eth0.9 before eth0.10), the rest byte by byte; equal values with fewer leading
// zeros first.
bool natural_less(std::string_view a, std::string_view b);
// The daemon's lists in that order: neighbours by interface, then device ID, then port;
// interfaces by name.
void sort_neighbours(Json& list);
void sort_interfaces(Json& list);

// Writes JSON for --json: indented on a terminal, one line for a pipe; a neighbour's text
// in it has its controls and hiding characters escaped.
void print_json(const Json& value, const Style& style);

}  // namespace tavctl
