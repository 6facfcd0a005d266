#include "least_privilege.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <ctime>

#include "control_protocol.h"
#include "file_confinement.h"
#include "linux_host/host.h"
#include "listen_fds.h"
#include "service_manager.h"
#include "syscall_filter.h"
#include "trusted_file.h"

namespace tavd {

namespace {

std::string failure_text(int error) { return std::string("privileged part: ") + std::strerror(error); }

OpenedFile opened_by_part(linux_host::FileDescriptor fd, int error) {
  OpenedFile opened;
  opened.fd = std::move(fd);
  opened.error = error;
  return opened;
}

}  // namespace

OpenedFile open_root_file(const std::string& path) {
  if (!started_as_root()) return {};
  TrustedOpen trusted = open_trusted_file(path);
  OpenedFile opened;
  opened.fd = std::move(trusted.fd);
  opened.error = trusted.error;
  opened.refused = std::move(trusted.refused);
  return opened;
}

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
  tasks.web_config_path = options.metrics_web_config.value_or(std::string());
  tasks.metrics_listen = options.metrics_listen.value_or(std::string());
  if (options.metrics_listen) tasks.metrics_socket = passed_socket("metrics");
  tasks.sockets = {control_socket, tav_control::admin_socket_path_for(control_socket)};
  if (std::string error = part_.start(tasks, options.fuse_fd); !error.empty()) return error;
  split_ = true;
  linux_host::expect_unprivileged_input();
  return {};
}

// The memory figures (/proc/self/statm and maps) are read at every scrape.
std::string LeastPrivilege::drop(const std::vector<std::string>& readable) {
  if (!split_) return {};
  std::vector<std::string> confined = {"/proc/self"};
  confined.insert(confined.end(), readable.begin(), readable.end());
  confinement_.prepare(confined);
  if (std::string error = start_filter_.compile(FilterStage::start); !error.empty()) return error;
  if (std::string error = serving_filter_.compile(FilterStage::serving); !error.empty()) return error;
  connect_service_manager();
  dropped_ = true;  // even halfway: root's files are for the part to remove then
  if (std::string error = drop_to(user_); !error.empty()) return "privilege drop: " + error;
  if (std::string error = start_filter_.install(); !error.empty()) return error;
  return {};
}

// The time zone, read once for the first local time, is read before.
std::string LeastPrivilege::narrow() {
  if (!split_) return {};
  tzset();
  const std::string confinement = confinement_.apply();
  if (std::string error = serving_filter_.install(); !error.empty()) return error;
  std::fprintf(stderr, "tavd: parsing as user %s (uid %u) without capabilities, under the system-call filter\n",
               user_.name.c_str(), static_cast<unsigned>(user_.uid));
  std::fprintf(stderr, "tavd: %s\n", confinement.c_str());
  return {};
}

void LeastPrivilege::part_lost(const std::string& root, bool saves_state) {
  const std::string how = part_.reap();
  const std::string mount = mounted_here_ ? "; " + root + " stays mounted, dead, until the next start detaches it" : "";
  std::fprintf(stderr, "<2>tavd: the privileged part ended (%s); stopping%s%s\n", how.c_str(),
               saves_state ? ", the neighbour state not saved" : "", mount.c_str());
}

std::function<void()> LeastPrivilege::unmount() {
  if (!split_ || !mounted_here_) return {};
  return [this] {
    if (!part_.running()) return;  // gone: said when it was found gone
    const int error = part_.detach_mount();
    unmounted_ = error == 0;
    if (error != 0)
      std::fprintf(stderr, "tavd: the files' mount not taken away: %s\n", failure_text(error).c_str());
  };
}

StateAccess LeastPrivilege::state_access(const std::string& path) {
  if (!split_) return own_state_access(path);
  return {
      .open_to_read = [this](linux_host::FileDescriptor& fd) { return part_.open_state_to_read(fd); },
      .open_to_write = [this](linux_host::FileDescriptor& fd) { return part_.open_state_to_write(fd); },
      .commit = [this] { return part_.commit_state(); },
  };
}

OpenedFile LeastPrivilege::open_config(const std::string& path) {
  if (!split_) return open_root_file(path);
  int error = 0;
  linux_host::FileDescriptor fd = part_.open_config(error);
  return opened_by_part(std::move(fd), error);
}

OpenedFile LeastPrivilege::open_web_config(const std::string& path) {
  if (!split_) return open_root_file(path);
  int error = 0;
  linux_host::FileDescriptor fd = part_.open_web_config(error);
  return opened_by_part(std::move(fd), error);
}

std::function<int(std::string&)> LeastPrivilege::metrics_listener() {
  if (!split_) return {};
  return [this](std::string& why) {
    int error = 0;
    linux_host::FileDescriptor fd = part_.metrics_listener(error);
    if (!fd) why = std::strerror(error != 0 ? error : EPROTO);
    return fd.release();
  };
}

DropInOpener LeastPrivilege::drop_ins() {
  if (!split_) return {};
  return [this](size_t index, std::string& name, int& error) {
    return part_.open_drop_in(static_cast<uint32_t>(index), name, error);
  };
}

}  // namespace tavd
