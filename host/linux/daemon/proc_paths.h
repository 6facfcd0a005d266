// Paths of the mounted tree and the /proc paths they stand for.
#pragma once

#include <string>
#include <string_view>

namespace linux_host {

// "/" is "/proc", "/net/tav/x" is "/proc/net/tav/x".
std::string proc_path(std::string_view mounted);
// A link target as the mount shows it: a target under /proc becomes relative to the
// link's directory, so that it resolves inside the mount; any other is kept.
std::string mounted_link_target(std::string_view link_proc_path, std::string_view target);
bool is_sysctl_path(std::string_view proc_path);

}  // namespace linux_host
