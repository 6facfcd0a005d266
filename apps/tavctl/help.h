// tavctl's help: one text for the program, one per command.
#pragma once

#include <string>

namespace tavctl {

struct CommandHelp {
  const char* name;
  const char* synopsis;  // the arguments after the name
  const char* summary;   // one line, for the list
  const char* details;   // the rest of its --help
};

// The command's help, or null when there is no such command.
const CommandHelp* find_help(const std::string& command);
std::string program_help();
std::string command_help(const CommandHelp& help);

}  // namespace tavctl
