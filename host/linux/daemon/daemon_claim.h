// One daemon per network namespace and one per root. Each claim is an exclusive flock(2)
// on a file in a run directory that only root can write (/run/tavd), named after what it
// claims: the network namespace by its inode, the root by its path. A lock ends with its
// process however that ends, so a start after a crash finds nothing to clean up, and a
// user other than root can neither make nor open these files, so holds no claim. Each
// file names its holder (process ID and root) for a daemon that finds it taken.
#pragma once

#include <string>

#include "fd.h"

namespace linux_host {

class DaemonClaim {
 public:
  DaemonClaim() = default;
  DaemonClaim(const DaemonClaim&) = delete;
  DaemonClaim& operator=(const DaemonClaim&) = delete;
  // Removes the files while they are still locked, so that nobody takes a lock on a file
  // that is no longer there.
  ~DaemonClaim();

  // Claims the caller's network namespace, then ROOT. A holder on its way out (killed, say)
  // is waited for a little. An empty text, or why the claim is not ours: the daemon that
  // holds it, or what failed.
  std::string claim(const std::string& root);

 private:
  struct Lock {
    std::string name;
    FileDescriptor fd;
  };
  void release(Lock& lock);

  FileDescriptor directory_;
  Lock network_;
  Lock root_;
};

}  // namespace linux_host
