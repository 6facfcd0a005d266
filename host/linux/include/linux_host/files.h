// The proc and sysctl trees as real files: a FUSE file system in which DIR stands for
// /proc, so DIR/net/tav/X is /proc/net/tav/X and DIR/sys/net/tav/X is /proc/sys/net/tav/X.
#pragma once

#include <string>
#include <string_view>

namespace linux_host {

// Whether DIR can be mounted: it exists, is a directory, has nothing mounted on it, and
// /dev/fuse can be opened. Returns an empty text, or what is wrong.
std::string check_mount_point(const std::string& root);
// Checks the mount point, mounts DIR (modes enforced by the kernel, open to every user)
// and serves it on a thread of its own. Returns an empty text, or what went wrong.
std::string mount_files(const std::string& root);
// Stops serving and unmounts; open files then fail.
void unmount_files();

// One write call on a /proc path as root, as a process would make it: the handler's count
// or a negative error number.
long write_proc_file(std::string_view path, std::string_view text);

}  // namespace linux_host
