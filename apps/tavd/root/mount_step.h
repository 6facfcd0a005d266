// The mount point of tavd's files, and the steps around a tavd that the service manager
// runs in a mount namespace of its own, where a mount it made would be seen by nobody
// else: a privileged step before it mounts the root where everyone sees it and hands the
// /dev/fuse descriptor (and the metrics' listening socket, which the sandbox would not let
// the daemon make) over through the service manager's descriptor store, and one after it
// detaches the mount that died with it. Neither ever looks into a mount at the root.
#pragma once

#include <string>
#include <vector>

#include "options.h"

namespace tavd {

// --mount-only and --unmount-only: the step, and the exit status. ARGS: the command line,
// over the --config file's daemon options (the metrics' address).
int run_mount_step(const Options& options, const std::vector<std::string>& args);

// Before the module starts: with --fuse-fd, takes the descriptor and has the service
// manager drop its copy, so that the mount dies with this process; otherwise makes the
// default root when missing, warns about a mount namespace of its own and checks the mount
// point. An empty text, or what is wrong.
std::string prepare_mount_point(const Options& options);

}  // namespace tavd
