#include "netns_claim.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace linux_host {

namespace {

constexpr char kName[] = "tav/tavd";  // abstract: sun_path starts with a NUL
constexpr timeval kAnswerTimeout = {2, 0};

std::pair<sockaddr_un, socklen_t> claim_address() {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path + 1, kName, sizeof kName - 1);
  return {addr, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + sizeof kName)};
}

// What the holder of the claim says about itself: its process and root.
std::string holder() {
  FileDescriptor fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const auto [addr, length] = claim_address();
  if (!fd || connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), length) != 0)
    return "another tavd";
  std::string who = "another tavd";
  ucred cred{};
  socklen_t cred_length = sizeof cred;
  if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &cred, &cred_length) == 0 && cred.pid > 0)
    who += " (pid " + std::to_string(cred.pid) + ")";
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &kAnswerTimeout, sizeof kAnswerTimeout);
  char root[4096];
  const ssize_t n = recv(fd.get(), root, sizeof root, MSG_WAITALL);
  if (n > 0) who += ", serving " + std::string(root, static_cast<size_t>(n)) + ",";
  return who;
}

}  // namespace

NamespaceClaim::~NamespaceClaim() {
  if (!thread_.joinable()) return;
  stop_.raise();
  thread_.join();
}

std::string NamespaceClaim::claim(const std::string& root) {
  socket_.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket_) return std::string("claim socket: ") + std::strerror(errno);
  const auto [addr, length] = claim_address();
  if (bind(socket_.get(), reinterpret_cast<const sockaddr*>(&addr), length) != 0) {
    if (errno != EADDRINUSE) return std::string("claim socket: ") + std::strerror(errno);
    return holder() + " already runs in this network namespace; one tavd per namespace";
  }
  if (listen(socket_.get(), 8) != 0) return std::string("claim socket: ") + std::strerror(errno);
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(root, error);
  root_ = error ? root : absolute.lexically_normal().string();
  thread_ = std::thread([this] { answer(); });
  return {};
}

void NamespaceClaim::answer() {
  pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
  while (!stop_.raised()) {
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents) return;
    FileDescriptor asker(accept4(socket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (asker) send(asker.get(), root_.data(), root_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  }
}

}  // namespace linux_host
