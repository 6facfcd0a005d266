// tavctl's commands. Each returns its exit status; a bad argument throws UsageError, an
// unreachable daemon ClientError, a refused request Failure.
#pragma once

#include <string>

#include "cli.h"
#include "client.h"

namespace tavctl {

struct Failure {
  std::string message;
};

// One request to the daemon; its answer when "ok", else throws Failure with its error.
Json ask(const Invocation& inv, const Json& request);
// Throws UsageError unless the command got between `least` and `most` arguments.
void expect_args(const Invocation& inv, size_t least, size_t most);
// A setting's file name, with or without its "tav_" prefix; throws UsageError for another.
std::string setting_name(const std::string& name, const std::string& command);

int neighbours_command(const Invocation& inv);
int show_command(const Invocation& inv);
int status_command(const Invocation& inv);
int stats_command(const Invocation& inv);
int get_command(const Invocation& inv);

int set_command(const Invocation& inv);
int enable_command(const Invocation& inv);
int disable_command(const Invocation& inv);
int clear_command(const Invocation& inv);
int debug_command(const Invocation& inv);

int monitor_command(const Invocation& inv);

}  // namespace tavctl
