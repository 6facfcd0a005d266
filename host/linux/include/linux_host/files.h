// The proc and sysctl trees as real files: a FUSE file system in which DIR stands for
// /proc, so DIR/net/tav/X is /proc/net/tav/X and DIR/sys/net/tav/X is /proc/sys/net/tav/X.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "linux_host/defaults.h"
#include "linux_host/file_descriptor.h"

namespace linux_host {

struct FileOptions {
  // Room for the longest text a read handler gives, set aside while an open file's
  // snapshot is taken and freed right after.
  size_t snapshot_room = kDefaultSnapshotRoom;
  // The most memory that the snapshots of open files hold together; an open that would
  // need more fails with EMFILE.
  size_t snapshot_memory = mib(kDefaultSnapshotMemoryMib);
  // A /dev/fuse descriptor already mounted at the root (by mount_for_server), which the
  // files are then served on and which is theirs to close; -1: the root is mounted here.
  int fuse_fd = -1;
  // Takes the mount away at stop, in place of libfuse, when the process that serves the
  // files can no longer unmount them itself (tavd after its privilege drop); empty:
  // libfuse unmounts.
  std::function<void()> unmount;
};

// Whether DIR can be mounted: it exists, is a directory, has nothing mounted on it, and
// /dev/fuse can be opened. A FUSE mount there whose server is gone is detached first, with
// a log line. Returns an empty text, or what is wrong.
std::string check_mount_point(const std::string& root);
// For a server that cannot mount where others see it (a service in a mount namespace of
// its own): checks DIR as check_mount_point does, opens /dev/fuse and mounts DIR on it as
// mount_files would, and gives the descriptor, for FileOptions::fuse_fd. An empty one and
// what failed in `error` otherwise.
FileDescriptor mount_for_server(const std::string& root, std::string& error);
// Detaches the FUSE mounts at DIR whose server is gone, as a start would; a live one and
// anything else are left. An empty text, or what failed.
std::string detach_dead_mounts(const std::string& root);
// Detaches every FUSE mount at DIR, served, hung or dead, without a lookup through any of
// them, and counts them in DETACHED: the steps around a service, which own DIR. An empty
// text, or what failed.
std::string detach_fuse_mounts(const std::string& root, int& detached);
// Detaches the FUSE mount at DIR, served or not, as libfuse does at stop; anything else
// mounted there is left. An empty text, or what failed.
std::string detach_mount(const std::string& root);
// Checks the mount point (unless FileOptions::fuse_fd is given), mounts DIR (modes enforced by the kernel, open to every user)
// and serves it on a thread of its own once open_inputs() (host.h) is called: until then
// the requests wait in the kernel. Returns an empty text, or what went wrong.
std::string mount_files(const std::string& root, const FileOptions& options = {});
// Stops serving and unmounts; open files then fail.
void unmount_files();
// Becomes readable when the mounted files are no longer served (the mount was taken away
// or the kernel ended the connection); -1 when nothing is mounted.
int files_lost_fd();

// One read or write call on a /proc path as root, as a process would make it at position
// 0: the text read, or nothing on an error; the handler's count or a negative error number.
std::optional<std::string> read_proc_file(std::string_view path);
long write_proc_file(std::string_view path, std::string_view text);

}  // namespace linux_host
