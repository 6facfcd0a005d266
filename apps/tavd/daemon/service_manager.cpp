#include "service_manager.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "passed_descriptor.h"
#include "unique_fd.h"
#include "utf8.h"

namespace tavd {

namespace {

std::string link_target(const char* path) {
  std::error_code error;
  return std::filesystem::read_symlink(path, error).string();
}

// The socket connect_service_manager made; then the notifications name no address.
tav_control::UniqueFd& connected() {
  static tav_control::UniqueFd fd;
  return fd;
}
// After connect_service_manager, no socket is made again (the privilege drop follows it,
// and the system-call filter allows no new socket).
bool connect_tried = false;

}  // namespace

std::string notify_service_manager(const std::string& state, int fd_to_pass) {
  const char* socket_path = std::getenv("NOTIFY_SOCKET");
  if (!socket_path || !*socket_path) return {};
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t length = std::strlen(socket_path);
  if ((socket_path[0] != '/' && socket_path[0] != '@') || length >= sizeof address.sun_path)
    return "NOTIFY_SOCKET is not a socket path: " + tav_text::escaped_for_display(socket_path);
  std::memcpy(address.sun_path, socket_path, length);
  if (address.sun_path[0] == '@') address.sun_path[0] = '\0';  // an abstract address
  const socklen_t address_length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
  if (fd_to_pass == kConnectOnly) {
    connect_tried = true;
    tav_control::UniqueFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd && connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), address_length) == 0)
      connected() = std::move(fd);
    return {};
  }
  if (!connected() && connect_tried) return "telling the service manager " + state + ": not connected at start";
  tav_control::UniqueFd own;
  if (!connected()) own.reset(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const tav_control::UniqueFd& fd = connected() ? connected() : own;
  iovec text{const_cast<char*>(state.data()), state.size()};
  msghdr message{};
  if (!connected()) {
    message.msg_name = &address;
    message.msg_namelen = address_length;
  }
  message.msg_iov = &text;
  message.msg_iovlen = 1;
  tav_control::DescriptorRoom room;
  if (fd_to_pass >= 0) tav_control::attach_descriptor(message, room, fd_to_pass);
  if (!fd || sendmsg(fd.get(), &message, MSG_NOSIGNAL) < 0)
    return std::string("telling the service manager ") + state + ": " + std::strerror(errno);
  return {};
}

void connect_service_manager() { notify_service_manager({}, kConnectOnly); }

void tell_service_manager(const std::string& state) {
  static bool failed_before = false;  // main thread only
  const std::string error = notify_service_manager(state);
  if (error.empty() || failed_before) return;
  failed_before = true;
  std::fprintf(stderr, "tavd: %s; running on without the service manager's notifications\n", error.c_str());
}

std::string private_mount_namespace_warning(const std::string& root) {
  const std::string mine = link_target("/proc/self/ns/mnt");
  // PID 1's may be out of sight (a PID namespace, a container); then the parent's, which
  // `ip netns exec` and `unshare --mount` leave behind as they exec the daemon.
  std::string other = link_target("/proc/1/ns/mnt");
  std::string whose = "PID 1";
  if (other.empty()) {
    other = link_target(("/proc/" + std::to_string(getppid()) + "/ns/mnt").c_str());
    whose = "its parent";
  }
  if (mine.empty() || other.empty() || mine == other) return {};
  return "this tavd runs in a mount namespace of its own (" + mine + ", " + whose + " has " + other + "): the files at " +
         root + " are seen only inside it. Started with `ip netns exec`? Use `nsenter --net=/run/netns/NAME tavd ...`"
         " instead, which enters only the network namespace";
}

std::string make_root(const std::string& root) {
  // Other failures (a dead mount there, say) are left for the mount point's own checks.
  if (mkdir(root.c_str(), 0755) == 0 || errno != ENOENT) return {};
  return "cannot make " + root + ": " + std::strerror(errno);
}

}  // namespace tavd
