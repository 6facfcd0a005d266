#include "client.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

#include "control_protocol.h"
#include "daemon_user.h"
#include "json_depth.h"

namespace tavctl {

namespace {

std::string unreachable(const std::string& path, int error, Connection::Purpose purpose) {
  // The kernel refuses the socket for changes to anyone but root: tavd never hears of it.
  if (error == EACCES && purpose == Connection::Purpose::change)
    return "permission denied: only root may change tavd's settings; " + path +
           " is root's alone, and nothing was sent";
  if (error == ENOENT || error == ECONNREFUSED)
    return "no tavd answers on " + path + " (" + std::strerror(error) +
           "); is it running? --root DIR or --socket PATH name another";
  if (error == EAGAIN || error == EINPROGRESS)
    return path + " took no connection within " + std::to_string(Connection::kAnswerWait.count()) + " s";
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

// tavd binds and listens on its sockets as root, before it drops to its user: the peer
// credentials of a listener are those of the process that called listen(), so tavd's
// show uid 0 however long it has run. A server of user tav (which a parser taken over
// would be) may answer what anyone may read, never a change root asks for.
void check_server(int fd, const std::string& path, Connection::Purpose purpose) {
  ucred server{};
  socklen_t length = sizeof server;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &server, &length) != 0)
    throw ClientError{"cannot tell who serves " + path + ": " + std::strerror(errno)};
  if (purpose == Connection::Purpose::change && server.uid != 0)
    throw ClientError{path + " is served by uid " + std::to_string(server.uid) +
                      ", not by root: changes go only to a tavd that made its socket as root; nothing was sent"};
  if (!serves_as_tavd(server))
    throw ClientError{path + " is served by uid " + std::to_string(server.uid) +
                      ", not by root or by tavd's user " + tav_control::kDaemonUser +
                      ": that is not tavd; nothing was sent to it"};
}

// tavd's socket for changes is a socket file that root made (mode 0600): anything else at
// the path is somebody else's.
void check_admin_file(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return;  // connect says what is wrong
  if (!S_ISSOCK(st.st_mode)) throw ClientError{path + " is not a socket; nothing was sent"};
  if (st.st_uid != 0)
    throw ClientError{path + " belongs to uid " + std::to_string(st.st_uid) +
                      ", not to root: it is not tavd's socket for changes; nothing was sent"};
}

timeval as_timeval(std::chrono::microseconds wait) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
  return {static_cast<time_t>(seconds.count()), static_cast<suseconds_t>((wait - seconds).count())};
}

}  // namespace

Connection::Connection(const std::string& path, Purpose purpose)
    : path_(path), deadline_(Clock::now() + kAnswerWait) {
  if (purpose == Purpose::change) check_admin_file(path);
  fd_.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd_) throw ClientError{std::string("socket: ") + std::strerror(errno)};
  // A Unix socket's connect waits for room in the listener's queue for as long as the send
  // timeout says.
  const timeval wait = as_timeval(kAnswerWait);
  setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) throw ClientError{"socket path too long: " + path};
  std::memcpy(address.sun_path, path.data(), path.size());
  if (connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    throw ClientError{unreachable(path, errno, purpose)};
  check_server(fd_.get(), path, purpose);
  const int flags = fcntl(fd_.get(), F_GETFL);
  if (flags < 0 || fcntl(fd_.get(), F_SETFL, flags | O_NONBLOCK) != 0)
    throw ClientError{path + ": " + std::strerror(errno)};
}

void Connection::wait_for(short events) {
  for (;;) {
    int timeout_ms = -1;
    if (deadline_) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clock::now()).count();
      if (left <= 0)
        throw ClientError{"tavd did not answer within " + std::to_string(kAnswerWait.count()) + " s on " + path_};
      timeout_ms = static_cast<int>(left);
    }
    pollfd p{fd_.get(), events, 0};
    const int ready = poll(&p, 1, timeout_ms);
    if (ready > 0) return;
    if (ready < 0 && errno != EINTR) throw ClientError{"waiting for " + path_ + ": " + std::strerror(errno)};
  }
}

void Connection::send(const Json& request) {
  const std::string line = request.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  size_t sent = 0;
  while (sent < line.size()) {
    const ssize_t n = ::send(fd_.get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      wait_for(POLLOUT);
      continue;
    }
    if (n <= 0) throw ClientError{"sending to " + path_ + ": " + std::strerror(errno)};
    sent += static_cast<size_t>(n);
  }
}

Json Connection::request(const Json& request) {
  send(request);
  std::optional<Json> answer = next();
  if (!answer) throw ClientError{"tavd closed the connection without an answer"};
  return std::move(*answer);
}

std::optional<Json> Connection::next() {
  const std::optional<std::string> line = read_line();
  if (!line) return std::nullopt;
  if (!tav_control::nests_within(*line, tav_control::kJsonDepthMax))
    throw ClientError{"tavd's answer nests deeper than " + std::to_string(tav_control::kJsonDepthMax) +
                      " levels, which no tavd sends; not read"};
  Json answer = Json::parse(*line, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) throw ClientError{"tavd's answer is not a JSON object"};
  return answer;
}

std::optional<std::string> Connection::read_line() {
  size_t searched = 0;  // a long answer is looked through once, not at every read
  for (;;) {
    const size_t end = buffer_.find('\n', searched);
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    searched = buffer_.size();
    if (buffer_.size() > tav_control::kAnswerMax) throw ClientError{"tavd's answer is too long"};
    char chunk[65536];
    const ssize_t n = recv(fd_.get(), chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
      wait_for(POLLIN);
      continue;
    }
    if (n < 0) throw ClientError{"reading from " + path_ + ": " + std::strerror(errno)};
    if (n == 0) return std::nullopt;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

}  // namespace tavctl
