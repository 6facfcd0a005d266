// Where the files of a root are mounted, as the mount table names it.
#pragma once

#include <string>

namespace linux_host {

// The absolute path of DIR without following DIR itself, which a dead mount cannot answer;
// DIR as given when its parent cannot be resolved.
std::string absolute_mount_path(const std::string& root);

}  // namespace linux_host
