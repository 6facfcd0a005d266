// The commands that change the daemon's settings: set, enable, disable, clear, debug,
// each through the socket for changes.
// The daemon makes each change and checks that it took; these print what it says.
#include <cstdio>

#include "commands.h"

namespace tavctl {

namespace {

// Prints the daemon's answer to a change; a refusal is a Failure (exit status 1), even
// with --json, where the answer is printed first.
int report_change(const Invocation& inv, const Json& request) {
  Connection connection(admin_socket_path(inv), Connection::Purpose::change);
  const Json answer = connection.request(request);
  const bool ok = answer.value("ok", false);
  if (inv.json) {
    print_json(answer, inv.style);
    return ok ? 0 : 1;
  }
  if (!ok) throw Failure{answer.value("error", std::string("tavd refused the change"))};
  std::printf("%s\n", cell(answer.at("message")).c_str());
  for (const auto& warning : answer.value("warnings", Json::array()))
    std::fprintf(stderr, "tavctl: warning: %s\n", cell(warning).c_str());
  return 0;
}

bool on_or_off(const std::string& word, const std::string& command) {
  if (word == "on") return true;
  if (word == "off") return false;
  throw UsageError{"expected on or off, not " + word, command};
}

}  // namespace

int set_command(const Invocation& inv) {
  expect_args(inv, 2, 2);
  return report_change(inv, {{"command", "set"}, {"name", setting_name(inv.args[0], inv.command)}, {"value", inv.args[1]}});
}

int enable_command(const Invocation& inv) {
  expect_args(inv, 1, 1);
  return report_change(inv, {{"command", "enable"}, {"interface", inv.args[0]}});
}

int disable_command(const Invocation& inv) {
  expect_args(inv, 1, 1);
  return report_change(inv, {{"command", "disable"}, {"interface", inv.args[0]}});
}

int clear_command(const Invocation& inv) {
  expect_args(inv, 1, 1);
  if (inv.args[0] != "neighbours" && inv.args[0] != "counters")
    throw UsageError{"clear takes neighbours or counters, not " + inv.args[0], "clear"};
  return report_change(inv, {{"command", "clear"}, {"what", inv.args[0]}});
}

int debug_command(const Invocation& inv) {
  expect_args(inv, 2, 2);
  const std::string& kind = inv.args[0];
  if (kind != "pkt" && kind != "event" && kind != "adj" && kind != "ip")
    throw UsageError{"debug takes pkt, event, adj or ip, not " + kind, "debug"};
  return report_change(inv, {{"command", "debug"}, {"kind", kind}, {"on", on_or_off(inv.args[1], "debug")}});
}

}  // namespace tavctl
