#include "mount_step.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "linux_host/files.h"
#include "service_manager.h"

namespace tavd {

namespace {

// The name under which the descriptor waits in the store; FDPOLL=0, since a /dev/fuse
// descriptor polls readable with the kernel's first request, which is no reason to drop it.
constexpr char kHandOver[] = "FDSTORE=1\nFDNAME=fuse\nFDPOLL=0";
constexpr char kDropCopy[] = "FDSTOREREMOVE=1\nFDNAME=fuse";
const dev_t kFuseDevice = makedev(10, 229);  // the misc device /dev/fuse

// systemd runs even a privileged ("+") step of a sandboxed unit in a mount namespace of
// its own, where a mount dies with the step: both steps work in PID 1's, which everyone
// else sees. Where PID 1's is out of reach (not a service, a PID 1 guarded from root), in
// this process's own.
// Entering moves the working directory to that namespace's root.
std::string enter_init_mount_namespace() {
  linux_host::FileDescriptor init(open("/proc/1/ns/mnt", O_RDONLY | O_CLOEXEC));
  struct stat theirs{}, mine{};
  if (!init || fstat(init.get(), &theirs) != 0 || stat("/proc/self/ns/mnt", &mine) != 0 ||
      theirs.st_ino == mine.st_ino)
    return {};
  if (setns(init.get(), CLONE_NEWNS) != 0)
    return std::string("entering the mount namespace of PID 1: ") + std::strerror(errno);
  return {};
}

std::string mount_and_hand_over(const std::string& root) {
  if (!std::getenv("NOTIFY_SOCKET"))
    return "--mount-only hands the mount to the service manager: no $NOTIFY_SOCKET";
  std::string error;
  if (root == kDefaultRoot) error = make_root(root);
  if (!error.empty()) return error;
  linux_host::FileDescriptor fuse = linux_host::mount_for_server(root, error);
  if (!fuse) return error;
  error = notify_service_manager(kHandOver, fuse.get());
  if (error.empty()) return {};
  fuse.reset();  // the only holder: the mount is dead now and can go
  linux_host::detach_dead_mounts(root);
  return error;
}

}  // namespace

int run_mount_step(const Options& options) {
  std::error_code absolute_error;
  std::string root = std::filesystem::absolute(options.root, absolute_error).string();
  if (absolute_error) root = options.root;
  std::string error = enter_init_mount_namespace();
  if (error.empty())
    error = options.unmount_only ? linux_host::detach_dead_mounts(root) : mount_and_hand_over(root);
  if (error.empty()) return 0;
  std::fprintf(stderr, "tavd: %s\n", error.c_str());
  return 1;
}

std::string prepare_mount_point(const Options& options) {
  if (options.fuse_fd >= 0) {
    // A number that was not passed may be one of this process's own descriptors by now.
    struct stat st{};
    if (fstat(options.fuse_fd, &st) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != kFuseDevice ||
        fcntl(options.fuse_fd, F_SETFD, FD_CLOEXEC) != 0)
      return "--fuse-fd " + std::to_string(options.fuse_fd) + " is no open /dev/fuse descriptor";
    return notify_service_manager(kDropCopy);
  }
  if (options.root == kDefaultRoot) {
    if (std::string error = make_root(options.root); !error.empty()) return error;
  }
  if (std::string warning = private_mount_namespace_warning(options.root); !warning.empty())
    std::fprintf(stderr, "tavd: warning: %s\n", warning.c_str());
  return linux_host::check_mount_point(options.root);
}

}  // namespace tavd
