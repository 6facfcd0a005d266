#include "cli.h"

#include "control_protocol.h"

namespace tavctl {

namespace {

constexpr std::string_view kAdminSuffix = ".admin.sock";

// "--name VALUE" or "--name=VALUE"; true when `arg` was this option.
bool take_value(const std::vector<std::string>& args, size_t& i, const std::string& name, std::string& out) {
  const std::string& arg = args[i];
  if (arg == name) {
    if (i + 1 >= args.size()) throw UsageError{name + " needs a value", ""};
    out = args[++i];
  } else if (arg.starts_with(name + "=")) {
    out = arg.substr(name.size() + 1);
  } else {
    return false;
  }
  if (out.empty()) throw UsageError{name + " needs a value", ""};
  return true;
}

bool take_flag(const std::string& arg, Invocation& inv) {
  if (arg == "--json") {
    inv.json = true;
  } else if (arg == "--save") {
    inv.save = true;
  } else if (arg == "--follow") {
    inv.follow = true;
  } else if (arg == "--no-legend") {
    inv.style.legend = false;
  } else if (arg == "--help" || arg == "-h") {
    inv.help = true;
  } else if (arg == "--version" || arg == "-V") {
    inv.version = true;
  } else {
    return false;
  }
  return true;
}

}  // namespace

Invocation parse_command_line(const std::vector<std::string>& args) {
  Invocation inv;
  std::vector<std::string> words;
  bool options_end = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // No option starts with a digit: "-5" is a value (a refused one, say).
    const bool negative_number = arg.size() > 1 && arg[0] == '-' && arg[1] >= '0' && arg[1] <= '9';
    if (options_end || negative_number || arg == "-" || !arg.starts_with("-")) {
      words.push_back(arg);
    } else if (arg == "--") {
      options_end = true;
    } else if (!take_flag(arg, inv) && !take_value(args, i, "--root", inv.root) &&
               !take_value(args, i, "--socket", inv.socket) && !take_value(args, i, "--config", inv.config)) {
      throw UsageError{"unknown option " + arg, words.empty() ? "" : words.front()};
    }
  }
  if (!words.empty()) {
    inv.command = words.front();
    inv.args.assign(words.begin() + 1, words.end());
  }
  if (inv.save && inv.command != "set") throw UsageError{"--save goes with set alone", inv.command};
  if (inv.follow && inv.command != "monitor") throw UsageError{"--follow goes with monitor alone", inv.command};
  return inv;
}

std::string socket_path(const Invocation& invocation) {
  return invocation.socket.empty() ? tav_control::socket_path_for_root(invocation.root) : invocation.socket;
}

// --socket may name either of tavd's sockets: one whose name ends in ".admin.sock" is taken
// for the socket for changes itself.
std::string admin_socket_path(const Invocation& invocation) {
  const std::string path = socket_path(invocation);
  if (path.ends_with(kAdminSuffix)) return path;
  return tav_control::admin_socket_path_for(path);
}

}  // namespace tavctl
