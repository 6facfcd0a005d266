// What stays root after the drop: a small process forked before the first thread, which
// reads no frame, file request, control request or HTTP, only these fixed requests from
// the unprivileged part over a socketpair, each checked and each for a path fixed when it
// was forked. It ends when the socketpair closes.
//
//   'u'           detach the FUSE mount at the root, when tavd mounted it itself
//   'r'           open the state file, take it from its place and pass the descriptor back
//   'w'           make the state file's new copy and pass the descriptor back
//   'k'           rename the new copy over the state file
//   'c'           open the settings file and pass the descriptor back, for SIGHUP
//   'd' INDEX     open the settings file's drop-in at INDEX (drop_ins.h) and pass it
//                 back, then its name (a 16-bit length and the bytes); ENOENT past the last
//   'h'           the same as 'c' for the metrics' web configuration
//   'l'           bind the metrics' listener and pass it back, for a port that was taken
//                 at start
//   'x'           remove the control socket (a socket of root's) and the claim files,
//                 answer and end
//
// Each is answered with an error number, 0 for done. 'u', 'r', 'w', 'k' and 'x' are taken
// once. The files are opened without following a link, through directories that only
// root may change (trusted_file.h), and never read or written here: the state file's
// bytes are the unprivileged part's alone.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "linux_host/file_descriptor.h"

namespace tavd {

struct PrivilegedTasks {
  std::string mounted_root;  // the root to detach at stop; empty: tavd did not mount it
  std::string state_path;    // empty: no state file
  std::string config_path;   // empty: no settings file
  std::string web_config_path;  // empty: none
  std::string metrics_listen;   // empty: no metrics
  int metrics_socket = -1;  // the unit's mount step made it (the part's copy since the fork); -1: none
  std::vector<std::string> sockets;  // the control socket files, removed at stop
};

class PrivilegedPart {
 public:
  PrivilegedPart() = default;
  PrivilegedPart(const PrivilegedPart&) = delete;
  PrivilegedPart& operator=(const PrivilegedPart&) = delete;
  ~PrivilegedPart();

  // Forks the part, which keeps CAP_SYS_ADMIN alone when it has a mount to detach and no
  // capability otherwise. Before any thread starts. An empty text, or what failed.
  std::string start(const PrivilegedTasks& tasks, int close_in_child);
  bool running() const { return static_cast<bool>(channel_); }

  // Readable once the part is gone (its end of the socketpair closed); -1 without a part.
  int gone_fd() const { return channel_.get(); }

  // The requests. Each gives 0 or an error number.
  int detach_mount();
  int open_state_to_read(linux_host::FileDescriptor& fd);
  int open_state_to_write(linux_host::FileDescriptor& fd);
  int commit_state();
  linux_host::FileDescriptor open_config(int& error);
  linux_host::FileDescriptor open_drop_in(uint32_t index, std::string& name, int& error);
  linux_host::FileDescriptor open_web_config(int& error);
  linux_host::FileDescriptor metrics_listener(int& error);
  // After the part ended by itself: reaps it and says how it ended ("killed by signal
  // 9"). Every request fails from then on.
  std::string reap();
  // Has the part remove the files (when REMOVE_FILES) and end, and waits for it.
  void finish(bool remove_files);

 private:
  int request(char what);
  linux_host::FileDescriptor request_descriptor(char what, int& error);
  linux_host::FileDescriptor channel_;
  std::mutex requests_;
  pid_t pid_ = -1;
};

}  // namespace tavd
