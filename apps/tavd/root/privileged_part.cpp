#include "privileged_part.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include <fcntl.h>

#include "drop_ins.h"
#include "linux_host/files.h"
#include "linux_host/host.h"
#include "metrics_address.h"
#include "passed_descriptor.h"
#include "privileges.h"
#include "state_file.h"
#include "trusted_file.h"

namespace tavd {

namespace {

constexpr char kDetach = 'u', kOpenState = 'r', kNewState = 'w', kCommitState = 'k', kOpenConfig = 'c',
               kOpenDropIn = 'd', kOpenWebConfig = 'h', kMetricsListener = 'l', kFinish = 'x';

bool read_all(int fd, void* to, size_t length) {
  auto* at = static_cast<unsigned char*>(to);
  while (length > 0) {
    const ssize_t n = read(fd, at, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool write_all(int fd, const void* from, size_t length) {
  const auto* at = static_cast<const unsigned char*>(from);
  while (length > 0) {
    const ssize_t n = send(fd, at, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// An error number, and a descriptor with it when one is given.
bool send_answer(int channel, int32_t error, int fd = -1) {
  iovec text{&error, sizeof error};
  msghdr message{};
  message.msg_iov = &text;
  message.msg_iovlen = 1;
  tav_control::DescriptorRoom room;
  if (fd >= 0) tav_control::attach_descriptor(message, room, fd);
  return sendmsg(channel, &message, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof error);
}

// The part's side: one request at a time, in the order they come.
class Server {
 public:
  Server(int channel, const PrivilegedTasks& tasks) : channel_(channel), tasks_(tasks) {}

  [[noreturn]] void run() {
    for (;;) {
      char request = 0;
      if (!read_all(channel_, &request, 1)) _exit(0);  // the unprivileged part is gone
      if (!take(request)) {
        std::fprintf(stderr, "<3>tavd: privileged part: request %d refused; stopping\n", request);
        _exit(1);
      }
    }
  }

 private:
  bool take(char request) {
    switch (request) {
      case kDetach:
        return once(detached_) && send_answer(channel_, detach());
      case kOpenState:
        return once(state_read_) && answer_with_state(tavd::open_state_to_read);
      case kNewState:
        return once(state_made_) && answer_with_state(tavd::open_state_to_write);
      case kCommitState:
        return state_made_ && once(state_committed_) && send_answer(channel_, commit());
      case kOpenConfig:
        return answer_with_file(tasks_.config_path);
      case kOpenDropIn:
        return open_drop_in();
      case kOpenWebConfig:
        return answer_with_file(tasks_.web_config_path);
      case kMetricsListener:
        return bind_listener();
      case kFinish:
        finish();
      default:
        return false;
    }
  }

  static bool once(bool& done) { return !std::exchange(done, true); }

  int32_t detach() {
    if (tasks_.mounted_root.empty()) return EPERM;
    const std::string error = linux_host::detach_mount(tasks_.mounted_root);
    if (error.empty()) return 0;
    std::fprintf(stderr, "<3>tavd: %s\n", error.c_str());
    return EIO;
  }

  // The state file's directory, trusted once and kept: the file is opened in it, never
  // through the path again.
  int state_directory() {
    if (tasks_.state_path.empty()) return -1;
    if (!state_directory_) {
      std::string why;
      state_directory_ = open_trusted_directory(tasks_.state_path, why);
      if (!state_directory_) std::fprintf(stderr, "<3>tavd: neighbour state %s refused: %s\n",
                                          tasks_.state_path.c_str(), why.c_str());
    }
    return state_directory_.get();
  }

  bool answer_with_state(int (*open)(int, const std::string&, linux_host::FileDescriptor&)) {
    const int directory = state_directory();
    if (directory < 0) return send_answer(channel_, EACCES);
    linux_host::FileDescriptor fd;
    const int error = open(directory, file_name_of(tasks_.state_path), fd);
    return send_answer(channel_, error, fd.get());
  }

  int32_t commit() {
    const int directory = state_directory();
    return directory < 0 ? EACCES : commit_state(directory, file_name_of(tasks_.state_path));
  }

  bool answer_with_file(const std::string& path) {
    if (path.empty()) return send_answer(channel_, EPERM);
    TrustedOpen opened = open_trusted_file(path);
    if (!opened.refused.empty())
      std::fprintf(stderr, "<3>tavd: %s refused: %s\n", path.c_str(), opened.refused.c_str());
    return send_answer(channel_, opened.error, opened.fd.get());
  }

  bool bind_listener() {
    if (tasks_.metrics_listen.empty()) return send_answer(channel_, EPERM);
    std::string error;
    const std::optional<metrics::ListenAddress> address = metrics::parse_listen_address(tasks_.metrics_listen);
    linux_host::FileDescriptor fd(tasks_.metrics_socket >= 0 && address
                                      ? metrics::listen_on_given(tasks_.metrics_socket, *address)
                                      : metrics::listen_socket(std::string_view(tasks_.metrics_listen), error));
    return send_answer(channel_, fd ? 0 : errno, fd.get());
  }

  // The answer, then the file's name (its length first), which the daemon's lines name.
  bool open_drop_in() {
    uint32_t index = 0;
    if (!read_all(channel_, &index, sizeof index)) return false;
    if (tasks_.config_path.empty()) return send_answer(channel_, EPERM) && send_name(channel_, {});
    std::string name;
    int error = 0;
    const linux_host::FileDescriptor fd = tavd::open_drop_in(tasks_.config_path, index, name, error);
    return send_answer(channel_, error, fd.get()) && send_name(channel_, name);
  }

  static bool send_name(int channel, const std::string& name) {
    const uint16_t length = static_cast<uint16_t>(std::min<size_t>(name.size(), 255));
    return write_all(channel, &length, sizeof length) && write_all(channel, name.data(), length);
  }

  // Only a socket that root made, as tavd did before its drop: not one that another
  // user left there.
  [[noreturn]] void finish() {
    for (const std::string& path : tasks_.sockets) {
      struct stat st{};
      if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == 0) unlink(path.c_str());
    }
    linux_host::release_claim();
    send_answer(channel_, 0);
    _exit(0);
  }

  int channel_;
  const PrivilegedTasks& tasks_;
  bool detached_ = false;
  bool state_read_ = false;
  bool state_made_ = false;
  bool state_committed_ = false;
  linux_host::FileDescriptor state_directory_;
};

[[noreturn]] void run_part(int channel, const PrivilegedTasks& tasks) {
  prctl(PR_SET_NAME, "tavd-privileged", 0, 0, 0);
  const std::string error = keep_only_capability(tasks.mounted_root.empty() ? -1 : CAP_SYS_ADMIN);
  if (!error.empty()) {
    std::fprintf(stderr, "<3>tavd: privileged part: %s\n", error.c_str());
    _exit(1);
  }
  Server(channel, tasks).run();
}

}  // namespace

PrivilegedPart::~PrivilegedPart() {
  channel_.reset();
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
}

std::string PrivilegedPart::start(const PrivilegedTasks& tasks, int close_in_child) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    return std::string("privileged part: socketpair: ") + std::strerror(errno);
  linux_host::FileDescriptor ours(ends[0]), theirs(ends[1]);
  std::fflush(nullptr);
  pid_ = fork();
  if (pid_ < 0) return std::string("privileged part: fork: ") + std::strerror(errno);
  if (pid_ == 0) {
    ours.reset();
    if (close_in_child >= 0) close(close_in_child);  // the mount must end with the daemon
    run_part(theirs.get(), tasks);
  }
  channel_ = std::move(ours);
  return {};
}

// The error number, or EPIPE when the part is gone; the descriptor that came with it.
linux_host::FileDescriptor receive_answer(int channel, int& error) {
  int32_t number = EPIPE;
  iovec text{&number, sizeof number};
  msghdr message{};
  message.msg_iov = &text;
  message.msg_iovlen = 1;
  tav_control::DescriptorRoom room;
  message.msg_control = room.bytes;
  message.msg_controllen = sizeof room.bytes;
  ssize_t n = 0;
  do n = recvmsg(channel, &message, MSG_CMSG_CLOEXEC);
  while (n < 0 && errno == EINTR);
  linux_host::FileDescriptor passed;
  const cmsghdr* rights = n > 0 ? CMSG_FIRSTHDR(&message) : nullptr;
  if (rights && rights->cmsg_type == SCM_RIGHTS && rights->cmsg_len == CMSG_LEN(sizeof(int))) {
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(rights), sizeof fd);
    passed.reset(fd);
  }
  error = n == static_cast<ssize_t>(sizeof number) ? number : EPIPE;
  return passed;
}

// One request at a time, whichever thread asks (the metrics' thread may, beside the main
// one); the answer, and the descriptor that came with it.
linux_host::FileDescriptor PrivilegedPart::request_descriptor(char what, int& error) {
  std::lock_guard one_at_a_time(requests_);
  error = EPIPE;
  if (!channel_ || !write_all(channel_.get(), &what, 1)) return {};
  return receive_answer(channel_.get(), error);
}

int PrivilegedPart::request(char what) {
  int error = 0;
  request_descriptor(what, error);
  return error;
}

int PrivilegedPart::detach_mount() { return request(kDetach); }

int PrivilegedPart::open_state_to_read(linux_host::FileDescriptor& fd) {
  int error = 0;
  fd = request_descriptor(kOpenState, error);
  return error != 0 ? error : fd ? 0 : EPROTO;
}

int PrivilegedPart::open_state_to_write(linux_host::FileDescriptor& fd) {
  int error = 0;
  fd = request_descriptor(kNewState, error);
  return error != 0 ? error : fd ? 0 : EPROTO;
}

int PrivilegedPart::commit_state() { return request(kCommitState); }

linux_host::FileDescriptor PrivilegedPart::open_config(int& error) { return request_descriptor(kOpenConfig, error); }

linux_host::FileDescriptor PrivilegedPart::open_web_config(int& error) {
  return request_descriptor(kOpenWebConfig, error);
}

linux_host::FileDescriptor PrivilegedPart::metrics_listener(int& error) {
  return request_descriptor(kMetricsListener, error);
}

std::string PrivilegedPart::reap() {
  {
    std::lock_guard no_request_meanwhile(requests_);
    channel_.reset();
  }
  int status = 0;
  const pid_t pid = std::exchange(pid_, -1);
  if (pid <= 0 || waitpid(pid, &status, 0) != pid) return "pid " + std::to_string(pid);
  if (WIFSIGNALED(status)) return "pid " + std::to_string(pid) + ", killed by signal " + std::to_string(WTERMSIG(status));
  return "pid " + std::to_string(pid) + ", exit status " + std::to_string(WEXITSTATUS(status));
}

linux_host::FileDescriptor PrivilegedPart::open_drop_in(uint32_t index, std::string& name, int& error) {
  std::lock_guard one_at_a_time(requests_);
  error = EPIPE;
  if (!channel_ || !write_all(channel_.get(), &kOpenDropIn, 1) || !write_all(channel_.get(), &index, sizeof index))
    return {};
  linux_host::FileDescriptor fd = receive_answer(channel_.get(), error);
  uint16_t length = 0;
  char text[255];
  if (!read_all(channel_.get(), &length, sizeof length) || length > sizeof text ||
      !read_all(channel_.get(), text, length)) {
    error = EPIPE;
    return {};
  }
  name.assign(text, length);
  return fd;
}

void PrivilegedPart::finish(bool remove_files) {
  if (!channel_) return;
  if (remove_files) request(kFinish);
  {
    std::lock_guard no_request_meanwhile(requests_);
    channel_.reset();
  }
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace tavd
