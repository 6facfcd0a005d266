// tavctl monitor: the daemon pushes a line per neighbour event; this prints each at once.
#include <csignal>
#include <cstdio>
#include <ctime>
#include <unistd.h>

#include "commands.h"

namespace tavctl {

namespace {

void stop_quietly(int) { _exit(0); }

std::string clock_text() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

std::string joined_changes(const Json& changed) {
  std::string text;
  for (const auto& name : changed) text += (text.empty() ? "" : ",") + cell(name);
  return text;
}

void print_event(const Json& event, const Style& style) {
  const std::string kind = shown(event.value("event", std::string("?")));
  const std::string sep = style.terminal ? " " : "\t";
  if (kind == "lost") {
    std::printf("%s%slost%s%s\n", clock_text().c_str(), sep.c_str(), sep.c_str(), cell(event.at("count")).c_str());
    return;
  }
  const Json& n = event.at("neighbour");
  const auto device_and_port = [&sep](const Json& of) {
    return display_text(of, "device_id") + sep + display_text(of, "port");
  };
  std::string line = clock_text() + sep + kind + sep + cell(n.at("interface")) + sep;
  if (event.contains("previous"))  // the port hears another neighbour: the one before, then the new one
    line += device_and_port(event.at("previous")) + sep + "->" + sep + device_and_port(n);
  else if (kind == "changed")
    line += display_text(n, "device_id") + sep + joined_changes(event.at("changed"));
  else if (kind == "added")
    line += device_and_port(n) + sep + display_text(n, "platform");
  else
    line += device_and_port(n);
  if (kind == "removed" && event.contains("reason")) line += sep + cell(event.at("reason"));
  std::printf("%s\n", line.c_str());
}

// Prints the events until the daemon closes the connection.
void print_events(Connection& connection, const Invocation& inv) {
  while (const std::optional<Json> event = connection.next()) {
    if (inv.json)
      print_json(*event, Style{});  // one line per event, even on a terminal
    else
      print_event(*event, inv.style);
    std::fflush(stdout);
  }
}

// A monitor's connection once tavd took the request; throws ClientError when it cannot be
// had, Failure when tavd refuses.
Connection watch(const Invocation& inv) {
  Connection connection(socket_path(inv));
  const Json answer = connection.request({{"command", "monitor"}});
  if (!answer.value("ok", false)) throw Failure{answer.value("error", std::string("tavd refused to monitor"))};
  connection.clear_timeout();
  return connection;
}

void say(const std::string& text) { std::fprintf(stderr, "tavctl: %s\n", shown(text).c_str()); }

// --follow: tavd going away (a restart, a crash) only pauses the monitor, which tries again
// every half second and says when it is back. The events of the pause are not told.
[[noreturn]] void follow(const Invocation& inv) {
  bool lost = false;
  std::string waiting_for;  // what the last try said, told once
  for (;;) {
    try {
      Connection connection = watch(inv);
      if (lost) say("reconnected to " + socket_path(inv) + "; events while tavd was away are not shown");
      waiting_for.clear();
      print_events(connection, inv);
      say("tavd closed the connection; waiting for it to come back");
    } catch (const ClientError& error) {
      if (error.message != waiting_for) say(error.message + "; waiting for tavd");
      waiting_for = error.message;
    }
    lost = true;
    usleep(500 * 1000);
  }
}

}  // namespace

int monitor_command(const Invocation& inv) {
  expect_args(inv, 0, 0);
  std::signal(SIGINT, stop_quietly);
  std::signal(SIGTERM, stop_quietly);
  std::signal(SIGPIPE, stop_quietly);  // the reader went away: so do we
  if (inv.follow) follow(inv);
  Connection connection = watch(inv);
  print_events(connection, inv);
  throw Failure{"tavd closed the connection"};
}

}  // namespace tavctl
