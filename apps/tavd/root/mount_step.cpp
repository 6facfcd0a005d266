#include "mount_step.h"

#include <fcntl.h>
#include <sched.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "linux_host/files.h"
#include "metrics_address.h"
#include "service_manager.h"
#include "settings.h"

namespace tavd {

namespace {

// The names under which the descriptors wait in the store; FDPOLL=0, since a /dev/fuse
// descriptor polls readable with the kernel's first request, and a listener with its first
// connection, which is no reason to drop either.
constexpr char kFuseName[] = "fuse";
constexpr char kMetricsName[] = "metrics";
const dev_t kFuseDevice = makedev(10, 229);  // the misc device /dev/fuse

std::string hand_over(const char* name, int fd) {
  return notify_service_manager(std::string("FDSTORE=1\nFDNAME=") + name + "\nFDPOLL=0", fd);
}

std::string drop_stored_copy(const char* name) {
  return notify_service_manager(std::string("FDSTOREREMOVE=1\nFDNAME=") + name);
}

// The store's copies, which would keep a mount alive that nobody serves (a start that
// failed before the daemon took it over): every process that looked into it would wait
// for an answer. Without a copy, the kernel ends the mount's connection once the daemon is
// gone too, and what waited on it fails at once.
void drop_stored_copies() {
  for (const char* name : {kFuseName, kMetricsName}) drop_stored_copy(name);
}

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

// The listening socket for the metrics, made here because the sandbox lets the daemon make
// no IP socket. Bound and listening when the address can be had now; otherwise unbound, and
// the daemon binds it when it can, as it would a socket of its own.
linux_host::FileDescriptor metrics_listener(const std::string& where) {
  const std::optional<metrics::ListenAddress> address = metrics::parse_listen_address(where);
  if (!address) return {};  // the options were checked: not reached
  const int family = address->ipv6 ? AF_INET6 : AF_INET;
  linux_host::FileDescriptor fd(socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  const int on = 1;
  if (!fd || setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      (address->ipv6 && setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0)) {
    std::fprintf(stderr, "tavd: metrics at %s not served: %s\n", where.c_str(), std::strerror(errno));
    return {};
  }
  if (!metrics::bind_and_listen(fd.get(), *address))
    std::fprintf(stderr, "tavd: metrics: %s cannot be bound now (%s); tavd tries again in the background\n",
                 where.c_str(), std::strerror(errno));
  if (!metrics::is_loopback(*address))
    std::fprintf(stderr,
                 "tavd: metrics at %s: the packaged unit lets IP traffic through on the loopback only "
                 "(IPAddressAllow=localhost); a Prometheus elsewhere needs a drop-in that allows its network "
                 "(tavd(8), THE SERVICE)\n",
                 where.c_str());
  return fd;
}

std::string mount_and_hand_over(const std::string& root, const Options& options) {
  if (!std::getenv("NOTIFY_SOCKET"))
    return "--mount-only hands the mount to the service manager: no $NOTIFY_SOCKET";
  // The manager reads the notifications in order: the old copies go before the new ones come.
  drop_stored_copies();
  int detached = 0;
  std::string error = linux_host::detach_fuse_mounts(root, detached);
  if (error.empty() && root == kDefaultRoot) error = make_root(root);
  if (!error.empty()) return error;
  linux_host::FileDescriptor listener;
  if (options.metrics_listen) listener = metrics_listener(*options.metrics_listen);
  linux_host::FileDescriptor fuse = linux_host::mount_for_server(root, error);
  if (!fuse) return error;
  error = hand_over(kFuseName, fuse.get());
  if (error.empty() && listener) error = hand_over(kMetricsName, listener.get());
  if (error.empty()) return {};
  fuse.reset();  // the only holder: the mount is dead now and can go
  linux_host::detach_fuse_mounts(root, detached);
  return error;
}

// After the daemon: its mount, dead by now (or, after a start that failed before the daemon
// took it over, alive and served by nobody), is detached without a look into it, and the
// store's copies go. A stop after which the service manager saw a failure says so.
std::string unmount_after_service(const std::string& root) {
  int detached = 0;
  const std::string error = linux_host::detach_fuse_mounts(root, detached);
  drop_stored_copies();
  const char* result = std::getenv("SERVICE_RESULT");
  if (detached > 0 && result && std::strcmp(result, "success") != 0) {
    const char* code = std::getenv("EXIT_CODE");
    const char* status = std::getenv("EXIT_STATUS");
    std::fprintf(stderr, "tavd: detached the mount at %s left by a tavd that ended with %s (%s %s)\n", root.c_str(),
                 result, code ? code : "-", status ? status : "-");
  }
  return error;
}

}  // namespace

int run_mount_step(const Options& given, const std::vector<std::string>& args) {
  Options options = given;
  Config config;
  std::string error = options.mount_only ? read_options_file(args, options, config) : std::string();
  std::error_code absolute_error;
  std::string root = std::filesystem::absolute(options.root, absolute_error).string();
  if (absolute_error) root = options.root;
  if (error.empty()) error = enter_init_mount_namespace();
  if (error.empty()) error = options.unmount_only ? unmount_after_service(root) : mount_and_hand_over(root, options);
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
    return drop_stored_copy(kFuseName);
  }
  if (options.root == kDefaultRoot) {
    if (std::string error = make_root(options.root); !error.empty()) return error;
  }
  if (std::string warning = private_mount_namespace_warning(options.root); !warning.empty())
    std::fprintf(stderr, "tavd: warning: %s\n", warning.c_str());
  return linux_host::check_mount_point(options.root);
}

}  // namespace tavd
