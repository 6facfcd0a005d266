// The privilege drop of the process that parses what strangers write (frames, FUSE
// requests, control requests, HTTP): once root has opened everything, it becomes the
// daemon's system user with no capability, no_new_privs set and no way back to root.
#pragma once

#include <sys/types.h>

#include <string>

namespace tavd {

struct DaemonUser {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
};

// Whether this process runs as root and so is to drop to the daemon user; a tavd started
// by another user (for development) runs as it is.
bool started_as_root();

// The user's IDs from the user database: an empty text, or why it cannot be used (missing,
// or root itself).
std::string find_daemon_user(const std::string& name, DaemonUser& user);

// Empties the capability bounding set, so that nothing this process or its children run
// can gain a capability again. Before any thread starts: the set is each thread's own.
std::string clear_bounding_set();

// Leaves only the given capability (-1: none) in this thread's sets, staying root; for
// the privileged part, which runs on one thread.
std::string keep_only_capability(int capability);

// Becomes USER for good: supplementary groups, group and user IDs (all three of each,
// on every thread), then checks that no capability is left and that root cannot be taken
// back, and sets no_new_privs. An empty text, or what failed.
std::string drop_to(const DaemonUser& user);

}  // namespace tavd
