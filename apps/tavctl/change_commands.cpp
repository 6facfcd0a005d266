// The commands that change the daemon's settings: set, enable, disable, clear, debug,
// each through the socket for changes.
// The daemon makes each change and checks that it took; these print what it says.
#include <cstdio>
#include <functional>
#include <optional>

#include "commands.h"
#include "saved_settings.h"

namespace tavctl {

namespace {

// Prints the daemon's answer to a change; a refusal is a Failure (exit status 1), even
// with --json, where the answer is printed first. CONNECTED runs once the socket for
// changes took the connection, before the request goes.
int report_change(const Invocation& inv, const Json& request, const std::function<void()>& connected = {}) {
  Connection connection(admin_socket_path(inv), Connection::Purpose::change);
  if (connected) connected();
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

// A change the daemon made is kept when --save asks, and said to be lost at the next
// reload otherwise.
int set_command(const Invocation& inv) {
  expect_args(inv, 2, 2);
  const std::string name = setting_name(inv.args[0], inv.command);
  const std::string& value = inv.args[1];
  std::optional<SavedSetting> saved;
  // Looked at once the daemon is known to take the change from us: a user who may not make
  // it hears that first.
  auto prepare_save = [&] {
    if (inv.save) saved.emplace(inv.config.empty() ? kDefaultConfig : inv.config, name, value);
  };
  if (const int status = report_change(inv, {{"command", "set"}, {"name", name}, {"value", value}}, prepare_save);
      status != 0)
    return status;
  if (!saved) {
    std::fprintf(stderr,
                 "tavctl: note: not saved: a reload of tavd puts back what its settings file says, a restart "
                 "that or the default; --save keeps it\n");
    return 0;
  }
  try {
    std::fprintf(stderr, "tavctl: saved in %s: a reload or restart keeps it\n", shown(saved->write()).c_str());
  } catch (const Failure& failure) {
    throw Failure{name + " is " + value + " now, but " + failure.message + "; a reload puts back the file's"};
  }
  return 0;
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
