#include "metrics_server.h"

#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <system_error>


namespace tavd::metrics {

namespace {

constexpr char kExpositionType[] = "text/plain; version=0.0.4; charset=utf-8";
constexpr char kRealm[] = "tavd";

void log(const std::string& line) { std::fprintf(stderr, "tavd: metrics: %s\n", line.c_str()); }

// A response that sends the daemon's text; libmicrohttpd gives it back when the last
// connection that sends it is done.
MHD_Response* lent_text_response(const tavd_metrics_daemon& daemon, const tavd_metrics_text& text) {
  MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
      text.size, const_cast<char*>(text.data), daemon.release, text.owner);
  if (!response) daemon.release(text.owner);
  return response;
}

bool queue(MHD_Connection* connection, unsigned status, MHD_Response* response, const char* type) {
  if (!response) return false;  // no memory: libmicrohttpd closes the connection
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  const MHD_Result queued = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return queued == MHD_YES;
}

MHD_Response* persistent_response(std::string_view text) {
  return MHD_create_response_from_buffer(text.size(), const_cast<char*>(text.data()), MHD_RESPMEM_PERSISTENT);
}

bool queue_message(MHD_Connection* connection, unsigned status, const char* message) {
  return queue(connection, status, persistent_response(message), "text/plain; charset=utf-8");
}

// 401 with the challenge, so that a client without credentials is told to send some.
bool queue_challenge(MHD_Connection* connection) {
  MHD_Response* response = persistent_response("the metrics need a user name and password\n");
  if (!response) return false;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain; charset=utf-8");
  const MHD_Result queued = MHD_queue_basic_auth_fail_response(connection, kRealm, response);
  MHD_destroy_response(response);
  return queued == MHD_YES;
}

// 429 to an address that has spent its share of bcrypt work on wrong passwords.
bool queue_held(MHD_Connection* connection, Clock::duration retry_after) {
  MHD_Response* response = persistent_response("too many wrong passwords from this address; try again later\n");
  if (!response) return false;
  const auto seconds = std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(retry_after).count());
  MHD_add_response_header(response, MHD_HTTP_HEADER_RETRY_AFTER, std::to_string(seconds).c_str());
  return queue(connection, MHD_HTTP_TOO_MANY_REQUESTS, response, "text/plain; charset=utf-8");
}

// What exporters answer at "/": a page that names the metrics.
std::string landing_page(const std::string& version) {
  return "<!DOCTYPE html>\n<html>\n<head><meta charset=\"utf-8\"><title>tavd</title></head>\n<body>\n"
         "<h1>tavd</h1>\n<p>TAV neighbour discovery daemon " +
         version + "</p>\n<p><a href=\"/metrics\">Metrics</a></p>\n</body>\n</html>\n";
}

// The listening socket, bound here so that a refusal says why; -1 then. Only the address
// is reused (a restart finds it in TIME_WAIT), never the port with another process.
int listen_socket(const ListenAddress& address, std::string& error) {
  const int fd = socket(address.ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  const int on = 1;
  const socklen_t length = address.ipv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      (address.ipv6 && setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) ||
      bind(fd, reinterpret_cast<const sockaddr*>(&address.storage), length) != 0 || listen(fd, SOMAXCONN) != 0) {
    error = std::strerror(errno);
    if (fd >= 0) close(fd);
    return -1;
  }
  return fd;
}

int connection_fd(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  return info ? info->connect_fd : -1;
}

PeerAddress peer_address(MHD_Connection* connection) {
  PeerAddress peer;
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (!info || !info->client_addr) return peer;
  if (info->client_addr->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(info->client_addr);
    std::memcpy(peer.bytes.data(), &in6->sin6_addr, sizeof in6->sin6_addr);
  } else if (info->client_addr->sa_family == AF_INET) {
    const auto* in4 = reinterpret_cast<const sockaddr_in*>(info->client_addr);
    std::memcpy(peer.bytes.data(), &in4->sin_addr, sizeof in4->sin_addr);
  }
  return peer;
}

// Ends a connection from the serving thread: libmicrohttpd reads the end and closes it.
void cut(int fd) {
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

}  // namespace

struct Callbacks {
  static MHD_Result on_request(void* server, MHD_Connection* connection, const char* url, const char* method,
                               const char*, const char*, size_t*, void** request) {
    Server& self = *static_cast<Server*>(server);
    if (!*request) {
      *request = server;  // any mark: this request's headers are in
      self.request_started(connection);
    }
    return self.answer(connection, url, method) ? MHD_YES : MHD_NO;
  }
  static void on_completed(void* server, MHD_Connection* connection, void**, MHD_RequestTerminationCode) {
    static_cast<Server*>(server)->request_completed(connection);
  }
  static void on_connection(void* server, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code) {
    if (code == MHD_CONNECTION_NOTIFY_STARTED)
      static_cast<Server*>(server)->connection_started(connection);
    else
      static_cast<Server*>(server)->connection_closed(connection);
  }
};

void Server::StopDaemon::operator()(MHD_Daemon* daemon) const { MHD_stop_daemon(daemon); }

Server::Server(std::string version, const tavd_metrics_daemon& daemon)
    : version_(std::move(version)),
      daemon_(daemon),
      landing_page_(landing_page(version_)),
      budget_({.total = kMaxConnections,
               .per_address = kPerAddressConnections,
               .headers = std::chrono::seconds(kHeaderSeconds),
               .answer = std::chrono::seconds(kAnswerSeconds),
               .grace = std::chrono::seconds(kGraceSeconds)}) {}

Server::~Server() { stop(); }

void Server::start(std::string_view listen, const WebSetup& web) {
  listen_ = listen;
  web_ = web;
  auth_ = web_.config.authenticates() ? std::make_unique<BasicAuth>(web_.config) : nullptr;
  const std::optional<ListenAddress> address = parse_listen_address(listen);
  if (!address) return log("not ADDR:PORT or [ADDR]:PORT: " + listen_);
  address_ = *address;
  if (start_time_ == 0) start_time_ = static_cast<double>(std::time(nullptr));
  stop_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop_) return log(std::string("not served: eventfd: ") + std::strerror(errno));
  std::string error;
  Daemon daemon = open_daemon(error);
  if (!daemon) log("cannot listen at " + listen_ + ": " + error + "; trying again in the background");
  try {
    thread_ = std::thread(&Server::run, this, std::move(daemon), std::move(error));
  } catch (const std::system_error& e) {
    log(std::string("not served: no thread: ") + e.what());
  }
}

void Server::stop() {
  if (!thread_.joinable()) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(stop_.get(), &one, sizeof one);
  thread_.join();
  budget_.clear();
}

Server::Daemon Server::open_daemon(std::string& error) {
  const int listener = listen_socket(address_, error);
  if (listener < 0) return nullptr;
  unsigned flags = MHD_USE_EPOLL;
  if (address_.ipv6) flags |= MHD_USE_IPv6;
  // The key and certificate, or an empty list: the texts stay web_'s while the daemon runs.
  MHD_OptionItem tls[3] = {{MHD_OPTION_END, 0, nullptr}, {MHD_OPTION_END, 0, nullptr}, {MHD_OPTION_END, 0, nullptr}};
  if (web_.config.tls()) {
    flags |= MHD_USE_TLS;
    tls[0] = {MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(web_.key_pem.c_str())};
    tls[1] = {MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(web_.cert_pem.c_str())};
  }
  Daemon daemon(MHD_start_daemon(
      flags, 0, nullptr, nullptr, &Callbacks::on_request, this,        //
      MHD_OPTION_LISTEN_SOCKET, listener,                             // the daemon's once it starts
      MHD_OPTION_CONNECTION_LIMIT, 4 * kMaxConnections,               // the budget cuts first
      MHD_OPTION_CONNECTION_TIMEOUT, kIdleTimeoutSeconds,             //
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kRequestMemory,             //
      MHD_OPTION_NOTIFY_CONNECTION, &Callbacks::on_connection, this,  //
      MHD_OPTION_NOTIFY_COMPLETED, &Callbacks::on_completed, this,    //
      MHD_OPTION_ARRAY, tls, MHD_OPTION_END));
  if (!daemon) {
    close(listener);
    error = "the HTTP server does not start";
  }
  return daemon;
}

void Server::run(Daemon daemon, std::string error) {
  if (!daemon) daemon = retry_until_bound(std::move(error));
  if (daemon) serve(daemon.get());
}

bool Server::stop_requested(int timeout_ms) const {
  pollfd wake{.fd = stop_.get(), .events = POLLIN, .revents = 0};
  return poll(&wake, 1, timeout_ms) > 0;
}

// Logs only a refusal that differs from the one before.
Server::Daemon Server::retry_until_bound(std::string last_error) {
  for (unsigned wait = 1;; wait = std::min(2 * wait, kRetryMaxSeconds)) {
    if (stop_requested(static_cast<int>(wait * 1000))) return nullptr;
    std::string error;
    if (Daemon daemon = open_daemon(error)) {
      log("listening at " + listen_);
      return daemon;
    }
    if (error != last_error) log("cannot listen at " + listen_ + ": " + error + "; trying again");
    last_error = error;
  }
}

// One thread runs the daemon and cuts connections past their deadline, so that a socket is
// never shut down after libmicrohttpd has closed it.
void Server::serve(MHD_Daemon* daemon) {
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_EPOLL_FD);
  if (!info) return log("not served: no epoll descriptor");
  pollfd fds[2] = {{.fd = stop_.get(), .events = POLLIN, .revents = 0},
                   {.fd = info->epoll_fd, .events = POLLIN, .revents = 0}};
  for (;;) {
    int timeout_ms = -1;
    if (MHD_UNSIGNED_LONG_LONG daemon_ms = 0; MHD_get_timeout(daemon, &daemon_ms) == MHD_YES)
      timeout_ms = static_cast<int>(std::min<MHD_UNSIGNED_LONG_LONG>(daemon_ms, 60'000));
    if (const auto deadline = budget_.next_deadline()) {
      const int deadline_ms = milliseconds_until(*deadline);
      timeout_ms = timeout_ms < 0 ? deadline_ms : std::min(timeout_ms, deadline_ms);
    }
    if (poll(fds, 2, timeout_ms) < 0 && errno != EINTR) return log(std::string("poll: ") + std::strerror(errno));
    if (fds[0].revents) return;
    cut_expired();
    MHD_run(daemon);
  }
}

void Server::cut_expired() {
  try {
    for (const int fd : budget_.take_expired(Clock::now())) cut(fd);
  } catch (const std::bad_alloc&) {
    // Tried again on the next pass.
  }
}

void Server::connection_started(MHD_Connection* connection) {
  const int fd = connection_fd(connection);
  try {
    cut(budget_.admit(fd, peer_address(connection), Clock::now()));
  } catch (const std::bad_alloc&) {
    cut(fd);
  }
}

void Server::connection_closed(MHD_Connection* connection) { budget_.closed(connection_fd(connection)); }

void Server::request_started(MHD_Connection* connection) {
  budget_.headers_received(connection_fd(connection), Clock::now());
}

void Server::request_completed(MHD_Connection* connection) {
  budget_.answered(connection_fd(connection), Clock::now());
}

BasicAuth::Answer Server::authorize(MHD_Connection* connection) {
  if (!auth_) return {BasicAuth::Verdict::allowed};
  char* password = nullptr;
  char* user = MHD_basic_auth_get_username_password(connection, &password);
  BasicAuth::Answer answer{BasicAuth::Verdict::refused};
  if (user && password) answer = auth_->check(user, password, peer_address(connection));
  if (password) {
    std::memset(password, 0, std::strlen(password));
    MHD_free(password);
  }
  if (user) MHD_free(user);
  return answer;
}

bool Server::answer(MHD_Connection* connection, std::string_view url, std::string_view method) {
  const BasicAuth::Answer auth = authorize(connection);
  if (auth.verdict == BasicAuth::Verdict::held) return queue_held(connection, auth.retry_after);
  if (auth.verdict == BasicAuth::Verdict::refused) return queue_challenge(connection);
  if (method != MHD_HTTP_METHOD_GET && method != MHD_HTTP_METHOD_HEAD)
    return queue_message(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "only GET and HEAD\n");
  if (url == "/") return queue(connection, MHD_HTTP_OK, persistent_response(landing_page_), "text/html; charset=utf-8");
  if (url != "/metrics") return queue_message(connection, MHD_HTTP_NOT_FOUND, "the metrics are at /metrics\n");
  if (MHD_Response* response = metrics_response())
    return queue(connection, MHD_HTTP_OK, response, kExpositionType);
  return queue_message(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "no memory for the metrics\n");
}

MHD_Response* Server::metrics_response() {
  tavd_metrics_text text{};
  if (!daemon_.scrape(start_time_, scrapes_, &text)) return nullptr;
  ++scrapes_;
  return lent_text_response(daemon_, text);
}

}  // namespace tavd::metrics
