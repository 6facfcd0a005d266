// tavctl's command line: options anywhere on it, then the command and its arguments.
#pragma once

#include <string>
#include <vector>

#include "output.h"

namespace tavctl {

struct Invocation {
  std::string root = "/run/tav";
  std::string socket;  // empty: beside the root
  std::string config;  // empty: tavd's installed settings file (set --save)
  bool save = false;   // set --save
  bool follow = false; // monitor --follow
  bool json = false;
  bool help = false;
  bool version = false;
  Style style;
  std::string command;             // empty: neighbours
  std::vector<std::string> args;   // after the command
};

// A command line that cannot be understood: exit status 2.
struct UsageError {
  std::string message;
  std::string command;  // whose --help to point to; empty for tavctl's own
};

// Throws UsageError.
Invocation parse_command_line(const std::vector<std::string>& args);

// The read-only socket, and the one for changes that follows from it.
std::string socket_path(const Invocation& invocation);
std::string admin_socket_path(const Invocation& invocation);

}  // namespace tavctl
