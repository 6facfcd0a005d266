// What every command shares: one request to the daemon, and the checks of its arguments.
#include "commands.h"
#include "setting_names.h"

namespace tavctl {

Json ask(const Invocation& inv, const Json& request) {
  Connection connection(socket_path(inv));
  Json answer = connection.request(request);
  if (!answer.value("ok", false)) throw Failure{answer.value("error", std::string("tavd refused the request"))};
  return answer;
}

void expect_args(const Invocation& inv, size_t least, size_t most) {
  if (inv.args.size() < least) throw UsageError{"too few arguments", inv.command};
  if (inv.args.size() > most) throw UsageError{"unexpected argument " + inv.args[most], inv.command};
}

std::string setting_name(const std::string& name, const std::string& command) {
  std::string canonical = tav_control::canonical_setting(name);
  if (canonical.empty()) throw UsageError{"no such setting: " + name, command};
  return canonical;
}

}  // namespace tavctl
