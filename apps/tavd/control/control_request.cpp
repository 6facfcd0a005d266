#include "control_request.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace tavd {

namespace {

constexpr std::pair<std::string_view, Command> kCommands[] = {
    {"neighbours", Command::neighbours}, {"status", Command::status}, {"monitor", Command::monitor},
    {"set", Command::set},               {"enable", Command::enable}, {"disable", Command::disable},
    {"clear", Command::clear},           {"debug", Command::debug},
};

// An unknown command is named in the answer; a long one only by its start, cut before a
// UTF-8 continuation byte so that the text stays whole characters.
std::string quoted_start(const std::string& text) {
  constexpr size_t kShown = 64;
  if (text.size() <= kShown) return text;
  size_t end = kShown;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + "...";
}

// The fields of each command; nlohmann's get throws on a missing field or a wrong type.
void read_fields(const Json& object, Request& request) {
  switch (request.command) {
    case Command::set:
      request.name = object.at("name").get<std::string>();
      request.value = object.at("value").get<std::string>();
      break;
    case Command::enable:
    case Command::disable:
      request.interface = object.at("interface").get<std::string>();
      break;
    case Command::clear:
      request.what = object.at("what").get<std::string>();
      break;
    case Command::debug:
      request.kind = object.at("kind").get<std::string>();
      request.on = object.at("on").get<bool>();
      break;
    default:
      break;
  }
}

}  // namespace

ParsedRequest parse_request(std::string_view line) {
  const Json object = Json::parse(line.begin(), line.end(), nullptr, false);
  if (object.is_discarded() || !object.is_object()) return std::string("not a JSON object");
  const auto command = object.find("command");
  if (command == object.end() || !command->is_string())
    return std::string("request lacks a field or has one of the wrong type");
  const std::string& name = command->get_ref<const std::string&>();
  Request request;
  const auto known = std::find_if(std::begin(kCommands), std::end(kCommands),
                                  [&](const auto& entry) { return entry.first == name; });
  if (known == std::end(kCommands)) return "unknown command: " + quoted_start(name);
  request.command = known->second;
  try {
    read_fields(object, request);
  } catch (const nlohmann::json::exception&) {
    return std::string("request lacks a field or has one of the wrong type");
  }
  return request;
}

bool changes_settings(Command command) {
  return command != Command::neighbours && command != Command::status && command != Command::monitor;
}

Json failure(const std::string& error) { return {{"ok", false}, {"error", error}}; }

}  // namespace tavd
