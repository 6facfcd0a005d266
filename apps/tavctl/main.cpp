// tavctl: the operator's command for a running tavd, through its control socket.
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "commands.h"
#include "help.h"

#ifndef TAVD_VERSION
#define TAVD_VERSION "1.0"
#endif

namespace {

using namespace tavctl;

struct Command {
  std::string_view name;
  int (*run)(const Invocation&);
};

constexpr Command kCommands[] = {
    {"neighbours", neighbours_command}, {"show", show_command},       {"status", status_command},
    {"stats", stats_command},           {"get", get_command},         {"set", set_command},
    {"enable", enable_command},         {"disable", disable_command}, {"clear", clear_command},
    {"debug", debug_command},           {"monitor", monitor_command},
};

int usage_error(const UsageError& error) {
  const std::string where = error.command.empty() ? "tavctl --help" : "tavctl " + error.command + " --help";
  std::fprintf(stderr, "tavctl: %s\nTry '%s' for more information.\n", shown(error.message).c_str(),
               shown(where).c_str());
  return 2;
}

int print_help(const std::string& command) {
  if (command.empty()) {
    std::fputs(program_help().c_str(), stdout);
    return 0;
  }
  const CommandHelp* help = find_help(command);
  if (!help) throw UsageError{"unknown command " + command, ""};
  std::fputs(command_help(*help).c_str(), stdout);
  return 0;
}

int run(Invocation& inv) {
  if (inv.version) {
    std::printf("tavctl %s\n", TAVD_VERSION);
    return 0;
  }
  if (inv.command == "help") return print_help(inv.args.empty() ? "" : inv.args.front());
  if (inv.help) return print_help(inv.command);
  if (inv.command.empty()) inv.command = "neighbours";
  for (const auto& command : kCommands)
    if (command.name == inv.command) return command.run(inv);
  throw UsageError{"unknown command " + inv.command, ""};
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Invocation inv = parse_command_line({argv + 1, argv + argc});
    inv.style.terminal = isatty(STDOUT_FILENO) != 0;
    return run(inv);
  } catch (const UsageError& error) {
    return usage_error(error);
  } catch (const ClientError& error) {
    // The texts hold a server's words, or paths and arguments: none reaches the terminal raw.
    std::fprintf(stderr, "tavctl: %s\n", shown(error.message).c_str());
  } catch (const Failure& failure) {
    std::fprintf(stderr, "tavctl: %s\n", shown(failure.message).c_str());
  } catch (const nlohmann::json::exception&) {
    std::fprintf(stderr, "tavctl: tavd's answer lacks a field this tavctl needs (a different version?)\n");
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "tavctl: out of memory\n");
  }
  return 1;
}
