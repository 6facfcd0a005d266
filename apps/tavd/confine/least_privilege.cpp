#include "least_privilege.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "control_protocol.h"
#include "service_manager.h"
#include "syscall_filter.h"

namespace tavd {

namespace {

std::string failure_text(int error) { return std::string("privileged part: ") + std::strerror(error); }

}  // namespace

std::string LeastPrivilege::prepare(const Options& options, const std::string& control_socket) {
  if (!started_as_root()) {
    std::fprintf(stderr, "tavd: started as uid %u, not root: no privilege drop and no system-call filter\n",
                 static_cast<unsigned>(geteuid()));
    return {};
  }
  if (std::string error = find_daemon_user(options.user, user_); !error.empty()) return error;
  if (std::string error = clear_bounding_set(); !error.empty()) return error;
  PrivilegedTasks tasks;
  mounted_here_ = options.fuse_fd < 0;
  if (mounted_here_) tasks.mounted_root = options.root;
  if (!options.no_state) tasks.state_path = options.state.empty() ? state_path_for_root(options.root) : options.state;
  tasks.config_path = options.config.value_or(std::string());
  tasks.sockets = {control_socket, tav_control::admin_socket_path_for(control_socket)};
  if (std::string error = part_.start(tasks, options.fuse_fd); !error.empty()) return error;
  split_ = true;
  return {};
}

std::string LeastPrivilege::drop() {
  if (!split_) return {};
  connect_service_manager();
  dropped_ = true;  // even halfway: root's files are for the part to remove then
  if (std::string error = drop_to(user_); !error.empty()) return "privilege drop: " + error;
  if (std::string error = install_syscall_filter(); !error.empty()) return error;
  std::fprintf(stderr, "tavd: parsing as user %s (uid %u) without capabilities, under the system-call filter\n",
               user_.name.c_str(), static_cast<unsigned>(user_.uid));
  return {};
}

std::function<void()> LeastPrivilege::unmount() {
  if (!split_ || !mounted_here_) return {};
  return [this] {
    if (const int error = part_.detach_mount(); error != 0)
      std::fprintf(stderr, "tavd: the files' mount not taken away: %s\n", failure_text(error).c_str());
  };
}

StateWriter LeastPrivilege::state_writer() {
  if (!split_) return {};
  return [this](std::span<const unsigned char> head, std::span<const unsigned char> body) {
    const int error = part_.store_state(head, body);
    return error == 0 ? std::string() : failure_text(error);
  };
}

OpenedFile LeastPrivilege::open_config() {
  if (!split_) return {};
  OpenedFile opened;
  opened.fd = part_.open_config(opened.error);
  return opened;
}

DropInOpener LeastPrivilege::drop_ins() {
  if (!split_) return {};
  return [this](size_t index, std::string& name, int& error) {
    return part_.open_drop_in(static_cast<uint32_t>(index), name, error);
  };
}

}  // namespace tavd
