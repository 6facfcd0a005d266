// tavd's command line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon_user.h"
#include "linux_host/defaults.h"
#include "tav_names.h"

namespace tavd {

// Made at start when missing; a root given elsewhere must exist.
inline constexpr const char* kDefaultRoot = "/run/tav";

struct Options {
  std::string root = kDefaultRoot;
  std::string socket;  // empty: beside the root
  std::string state;   // the neighbour state file; empty: beside the root
  bool no_state = false;
  std::string boot_id;  // this boot's identifier, 32 hexadecimal digits; empty: the kernel's
  std::optional<std::string> config;
  std::string user = tav_control::kDaemonUser;  // who parses the input, once root has set up
  std::optional<std::string> metrics_listen;  // ADDR:PORT of the /metrics endpoint
  std::optional<std::string> metrics_web_config;  // its TLS and basic authentication
  bool metrics_neighbour_times = false;  // tav_neighbour_seconds_left and the last change times
  int dev_debug = 0;  // the module parameter tav_dev_debug
  int max_neighbours = TAV_BOUND_FOLLOWS_INTERFACES;  // the module parameter tav_max_neighbours
  int fast_count = 3;  // the module parameter tav_fast_count
  int leave = 1;  // the module parameter tav_leave
  std::string mgmt_address;  // the module parameter tav_mgmt_address (empty: none)
  unsigned receive_threads = linux_host::kDefaultReceiveThreads;
  unsigned snapshot_memory_mib = linux_host::kDefaultSnapshotMemoryMib;  // bound on what the snapshots of open files hold
  int fuse_fd = -1;  // /dev/fuse already mounted at the root by --mount-only; -1: mount it
  bool mount_only = false;  // mount, hand the descriptor to the service manager, exit
  bool unmount_only = false;  // detach the mount at the root, exit
  bool check = false;  // read the --config file and the web configuration it names, exit
  bool stats = false;
  bool help = false;
  bool version = false;
};

struct ParsedOptions {
  Options options;
  std::string error;  // empty when the line was understood
};

ParsedOptions parse_options(const std::vector<std::string>& args);
const char* usage_text();

// The options the settings file may give as "tavd.NAME = VALUE": NAME is the long option
// without its dashes, "-" as "_" (metrics_listen), or the module parameter (tav_leave).
// The command line's argument for it, or nothing when NAME is none of them.
std::optional<std::string> file_option_argument(std::string_view name, std::string_view value);

}  // namespace tavd
