// One control request line, as any local user may send it, through tavd's parser. It
// never crashes; it gives either a request, which written back as a line parses to the
// same request, or an error text, whose refusal is valid JSON that carries the text whole.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "control_request.h"

namespace {

using tavd::Command;
using tavd::Json;
using tavd::Request;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "control_request_fuzz: %s\n", what);
  std::abort();
}

const char* command_name(Command command) {
  switch (command) {
    case Command::neighbours: return "neighbours";
    case Command::status: return "status";
    case Command::monitor: return "monitor";
    case Command::set: return "set";
    case Command::enable: return "enable";
    case Command::disable: return "disable";
    case Command::clear: return "clear";
    case Command::debug: return "debug";
  }
  fail("a command outside the list");
}

// The request as tavctl would send it: its command and that command's fields alone.
std::string line_of(const Request& r) {
  Json j = {{"command", command_name(r.command)}};
  if (r.command == Command::set) j.update({{"name", r.name}, {"value", r.value}});
  if (r.command == Command::enable || r.command == Command::disable) j["interface"] = r.interface;
  if (r.command == Command::clear) j["what"] = r.what;
  if (r.command == Command::debug) j.update({{"kind", r.kind}, {"on", r.on}});
  return j.dump();  // throws on a text that is not UTF-8
}

bool same(const Request& a, const Request& b) {
  return a.command == b.command && a.name == b.name && a.value == b.value && a.interface == b.interface &&
         a.what == b.what && a.kind == b.kind && a.on == b.on;
}

void check_refusal(const std::string& error) {
  if (error.empty()) fail("an empty error text");
  std::string text;
  try {
    text = tavd::failure(error).dump();
  } catch (const nlohmann::json::exception&) {
    fail("an error text that is not UTF-8");
  }
  for (const unsigned char c : text)
    if (c < 0x20) fail("a control byte in a refusal");
  const Json answer = Json::parse(text, nullptr, false);
  if (answer.is_discarded() || !answer.is_object() || answer.value("ok", true) || answer.value("error", "") != error)
    fail("a refusal that does not read back");
}

void check_request(const Request& request) {
  const tavd::ParsedRequest again = tavd::parse_request(line_of(request));
  if (!std::holds_alternative<Request>(again) || !same(std::get<Request>(again), request))
    fail("a request that does not read back as itself");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const tavd::ParsedRequest parsed = tavd::parse_request(line);
  if (const auto* error = std::get_if<std::string>(&parsed))
    check_refusal(*error);
  else
    check_request(std::get<Request>(parsed));
  return 0;
}
