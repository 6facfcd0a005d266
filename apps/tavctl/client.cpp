#include "client.h"

#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

#include "control_protocol.h"

namespace tavctl {

namespace {

constexpr timeval kAnswerWait{10, 0};

std::string unreachable(const std::string& path, int error, Connection::Purpose purpose) {
  // The kernel refuses the socket for changes to anyone but root: tavd never hears of it.
  if (error == EACCES && purpose == Connection::Purpose::change)
    return "permission denied: only root may change tavd's settings; " + path +
           " is root's alone, and nothing was sent";
  if (error == ENOENT || error == ECONNREFUSED)
    return "no tavd answers on " + path + " (" + std::strerror(error) +
           "); is it running? --root DIR or --socket PATH name another";
  return "cannot connect to " + path + ": " + std::strerror(error);
}

// Whether the server at the other end may be tavd: root, who makes its sockets, or tavd's
// own system user, which serves them after set-up. Anyone else who got to bind the path
// is not it, and is told nothing.
bool serves_as_tavd(const ucred& server) {
  if (server.uid == 0) return true;
  const passwd* daemon_user = getpwnam(tav_control::kDaemonUser);
  return daemon_user != nullptr && daemon_user->pw_uid == server.uid;
}

void check_server(int fd, const std::string& path) {
  ucred server{};
  socklen_t length = sizeof server;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &server, &length) != 0)
    throw ClientError{"cannot tell who serves " + path + ": " + std::strerror(errno)};
  if (!serves_as_tavd(server))
    throw ClientError{path + " is served by uid " + std::to_string(server.uid) +
                      ", not by root or by tavd's user " + tav_control::kDaemonUser +
                      ": that is not tavd; nothing was sent to it"};
}

}  // namespace

Connection::Connection(const std::string& path, Purpose purpose) : path_(path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) throw ClientError{"socket path too long: " + path};
  std::memcpy(address.sun_path, path.data(), path.size());
  fd_.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd_) throw ClientError{std::string("socket: ") + std::strerror(errno)};
  if (connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    throw ClientError{unreachable(path, errno, purpose)};
  check_server(fd_.get(), path);
}

void Connection::send(const Json& request) {
  const std::string line = request.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  size_t sent = 0;
  while (sent < line.size()) {
    const ssize_t n = ::send(fd_.get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw ClientError{"sending to " + path_ + ": " + std::strerror(errno)};
    sent += static_cast<size_t>(n);
  }
}

void Connection::clear_timeout() {
  const timeval forever{0, 0};
  setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &forever, sizeof forever);
}

Json Connection::request(const Json& request) {
  setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &kAnswerWait, sizeof kAnswerWait);
  send(request);
  std::optional<Json> answer = next();
  if (!answer) throw ClientError{"tavd closed the connection without an answer"};
  return *answer;
}

std::optional<Json> Connection::next() {
  const std::optional<std::string> line = read_line();
  if (!line) return std::nullopt;
  Json answer = Json::parse(*line, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) throw ClientError{"tavd's answer is not a JSON object"};
  return answer;
}

std::optional<std::string> Connection::read_line() {
  for (;;) {
    const size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    if (buffer_.size() > tav_control::kAnswerMax) throw ClientError{"tavd's answer is too long"};
    char chunk[65536];
    const ssize_t n = recv(fd_.get(), chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) throw ClientError{"tavd did not answer in time"};
    if (n < 0) throw ClientError{"reading from " + path_ + ": " + std::strerror(errno)};
    if (n == 0) return std::nullopt;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

}  // namespace tavctl
