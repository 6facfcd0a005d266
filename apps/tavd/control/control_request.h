// One request line of the control socket, read into what it asks: the command and the
// fields that command needs, or the reason it is refused. Nothing here knows who asks.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

namespace tavd {

using Json = nlohmann::ordered_json;

enum class Command { neighbours, status, monitor, set, enable, disable, clear, debug };

struct Request {
  Command command = Command::status;
  std::string name;       // set: the setting
  std::string value;      // set: its new text
  std::string interface;  // enable, disable
  std::string what;       // clear: "neighbours" or "counters", as the daemon checks
  std::string kind;       // debug: "pkt", "event", "adj" or "ip", as the daemon checks
  bool on = false;        // debug
};

// A request, or the error text to answer with.
using ParsedRequest = std::variant<Request, std::string>;

ParsedRequest parse_request(std::string_view line);

// Whether the command changes the daemon's settings (root only).
bool changes_settings(Command command);

// The answer to a refused request: {"ok": false, "error": ...}.
Json failure(const std::string& error);

}  // namespace tavd
