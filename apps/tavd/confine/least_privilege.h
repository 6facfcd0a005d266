// How tavd splits by privilege. Started as root: before the first thread it looks the
// daemon user up, empties the capability bounding set and forks the privileged part
// (privileged_part.h); once everything is open it drops to the user and installs the
// system-call filter, and from then on asks the part for what still needs root. Started as
// another user (development): it runs as it is, with the capabilities it was given.
#pragma once

#include <functional>
#include <string>

#include "options.h"
#include "privileged_part.h"
#include "privileges.h"
#include "settings.h"
#include "state_file.h"

namespace tavd {

class LeastPrivilege {
 public:
  LeastPrivilege() = default;
  LeastPrivilege(const LeastPrivilege&) = delete;
  LeastPrivilege& operator=(const LeastPrivilege&) = delete;
  ~LeastPrivilege() { finish(); }

  // Before the first thread starts. An empty text, or what is wrong.
  std::string prepare(const Options& options, const std::string& control_socket);
  // After the set-up: the drop and the filter. An empty text, or what failed.
  std::string drop();

  // What the daemon does through the part after the drop; empty or nothing when there is
  // no part (the daemon then does it itself).
  std::function<void()> unmount();
  StateWriter state_writer();
  OpenedFile open_config();
  DropInOpener drop_ins();
  // At stop. After the drop, the part removes the files root made; before it (a failed
  // start) the daemon, still root, has removed them itself. Then the part ends.
  void finish() { part_.finish(dropped_); }

 private:
  bool split_ = false;
  bool mounted_here_ = false;  // not handed over by the mount step
  bool dropped_ = false;
  DaemonUser user_;
  PrivilegedPart part_;
};

}  // namespace tavd
