// What stays root after the drop: a small process forked before the first thread, which
// reads no frame, file request, control request or HTTP, only these fixed requests from
// the unprivileged part over a socketpair, each checked and each for a path fixed when it
// was forked. It ends when the socketpair closes.
//
//   'u'           detach the FUSE mount at the root, when tavd mounted it itself
//   's' N BYTES   store N bytes (at most the state file's bound) as the state file, not
//                 read or parsed
//   'c'           open the settings file and pass the descriptor back, for SIGHUP
//   'd' INDEX     open the settings file's drop-in at INDEX (drop_ins.h) and pass it
//                 back, then its name (a 16-bit length and the bytes); ENOENT past the last
//   'x'           remove the control socket (a socket of root's) and the claim files,
//                 answer and end
//
// Each is answered with an error number, 0 for done. 'u', 's' and 'x' are taken once.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "linux_host/file_descriptor.h"

namespace tavd {

struct PrivilegedTasks {
  std::string mounted_root;  // the root to detach at stop; empty: tavd did not mount it
  std::string state_path;    // empty: no state file
  std::string config_path;   // empty: no settings file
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

  // The requests. Each gives 0 or an error number.
  int detach_mount();
  int store_state(std::span<const unsigned char> head, std::span<const unsigned char> body);
  linux_host::FileDescriptor open_config(int& error);
  linux_host::FileDescriptor open_drop_in(uint32_t index, std::string& name, int& error);
  // Has the part remove the files (when REMOVE_FILES) and end, and waits for it.
  void finish(bool remove_files);

 private:
  int request(char what, std::span<const unsigned char> head = {}, std::span<const unsigned char> body = {});
  linux_host::FileDescriptor channel_;
  pid_t pid_ = -1;
};

}  // namespace tavd
