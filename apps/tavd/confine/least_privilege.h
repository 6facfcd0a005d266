// How tavd splits by privilege. Started as root: before the first thread it looks the
// daemon user up, empties the capability bounding set and forks the privileged part
// (privileged_part.h); once everything that needs root is open, and before any outside
// byte is read, it drops to the user and installs the system-call filter, and from then
// on asks the part for what still needs root. Started as another user (development): it
// runs as it is, with the capabilities it was given.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "file_confinement.h"
#include "options.h"
#include "privileged_part.h"
#include "privileges.h"
#include "settings.h"
#include "state_file.h"
#include "syscall_filter.h"

namespace tavd {

// A settings file or web configuration for a daemon started as root, opened through
// directories only root may change (trusted_file.h), or refused; for another daemon,
// nothing (the file is opened where it is read).
OpenedFile open_root_file(const std::string& path);

class LeastPrivilege {
 public:
  LeastPrivilege() = default;
  LeastPrivilege(const LeastPrivilege&) = delete;
  LeastPrivilege& operator=(const LeastPrivilege&) = delete;
  ~LeastPrivilege() { finish(); }

  // Before the first thread starts. An empty text, or what is wrong.
  std::string prepare(const Options& options, const std::string& control_socket);
  // After the set-up: the drop and the start's system-call filter, which still lets the
  // receive rings be set up. READABLE: the files the parser reads again by path while
  // serving (beside its own memory figures). An empty text, or what failed.
  std::string drop(const std::vector<std::string>& readable);
  // Once the rings are up: the file system confined, where the kernel can, to reading
  // those, and the serving filter over the start's. An empty text, or what failed.
  std::string narrow();

  // What the daemon does through the part after the drop; empty or nothing when there is
  // no part (the daemon then does it itself).
  std::function<void()> unmount();
  // Whether the part took the files' mount away (true when there is no part to ask).
  bool unmounted() const { return !split_ || !mounted_here_ || unmounted_; }
  StateAccess state_access(const std::string& path);
  OpenedFile open_config(const std::string& path);
  OpenedFile open_web_config(const std::string& path);
  DropInOpener drop_ins();
  // A metrics listener bound after the drop; empty when the daemon binds itself.
  std::function<int(std::string& error)> metrics_listener();
  // Readable once the part has ended; -1 without one.
  int part_gone_fd() const { return split_ ? part_.gone_fd() : -1; }
  // The part has ended under the daemon: reaped, with one line that says what is left
  // undone; the daemon then stops.
  void part_lost(const std::string& root, bool saves_state);
  // At stop. After the drop, the part removes the files root made; before it (a failed
  // start) the daemon, still root, has removed them itself. Then the part ends.
  void finish() { part_.finish(dropped_); }

 private:
  bool split_ = false;
  bool mounted_here_ = false;  // not handed over by the mount step
  bool dropped_ = false;
  bool unmounted_ = false;
  DaemonUser user_;
  PrivilegedPart part_;
  FileConfinement confinement_;
  CompiledFilter start_filter_;
  CompiledFilter serving_filter_;
};

}  // namespace tavd
