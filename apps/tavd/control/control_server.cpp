#include "control_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <new>
#include <optional>

#include "control_changes.h"
#include "control_protocol.h"
#include "control_request.h"
#include "linux_host/host.h"
#include "utf8.h"

namespace tavd {

using Clock = std::chrono::steady_clock;

// Where each descriptor stands in the poll list.
constexpr size_t kStopEntry = 0;
constexpr size_t kReaderEntry = 1;
constexpr size_t kAdminEntry = 2;
constexpr size_t kEventsEntry = 3;
constexpr size_t kFirstClientEntry = 4;

struct ControlServer::Client {
  tav_control::UniqueFd fd;
  uid_t uid = 0;
  pid_t pid = 0;            // as it connected, for the log of its changes
  bool admin = false;       // came through the socket for changes
  std::string in;
  // Lines not yet taken, whole; an event's line is shared by every monitor it goes to.
  std::deque<std::shared_ptr<const std::string>> out;
  size_t sent = 0;          // of the first line
  size_t queued = 0;        // bytes of the lines in `out`
  bool monitor = false;     // events are pushed to it
  bool closing = false;     // closed once `out` is sent
  bool dead = false;        // closed now
  unsigned long lost = 0;   // events a monitor missed and has not been told of yet
  Clock::time_point active; // the last byte it sent or took
};

namespace {

std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

Json change_names(uint changed) {
  Json names = Json::array();
  for (const auto& [bit, field] : tav_change_names)
    if (changed & bit) names.push_back(field);
  return names;
}

Json event_json(const NeighbourEvent& e) {
  const char* kind = tav_neighbour_event_name(e.kind);
  const bool removed = e.kind == TAV_NEIGHBOUR_REMOVED;  // `changed` holds why
  Json event = {{"event", kind}, {"changed", removed ? Json::array() : change_names(e.changed)}};
  if (removed) event["reason"] = tav_neighbour_removal_name(e.changed);
  event["neighbour"] = neighbour_json(e.neighbour);
  if (e.has_previous) event["previous"] = neighbour_json(e.previous);
  return event;
}

std::string line_of(const Json& j) { return tav_text::json_text(j) + "\n"; }

std::shared_ptr<const std::string> make_line(const Json& j) { return std::make_shared<const std::string>(line_of(j)); }

Json change(const Request& request) {
  switch (request.command) {
    case Command::set: return set_setting(request.name, request.value);
    case Command::enable: return switch_interface(request.interface, true);
    case Command::disable: return switch_interface(request.interface, false);
    case Command::clear: return clear(request.what);
    default: return switch_debug(request.kind, request.on);
  }
}

// One line per change asked for, with who asked (the peer's credentials as it connected)
// and what it did: the answer's own words, "tav_timer: 60 -> 30", or why nothing changed.
// What the client sent is in them, escaped.
void log_change(uid_t uid, pid_t pid, const Json& answer) {
  const bool ok = answer.value("ok", false);
  const std::string words = answer.value(ok ? "message" : "error", std::string());
  std::fprintf(stderr, "tavd: change by uid %u (pid %d)%s: %s\n", static_cast<unsigned>(uid), static_cast<int>(pid),
               ok ? "" : " refused", tav_text::escaped_for_display(words).c_str());
}

bool line_waiting(const std::string& in) { return in.find('\n') != std::string::npos; }

}  // namespace

ControlServer::ControlServer(std::string socket_path, std::string admin_path, DaemonFacts facts,
                             EventQueue& events)
    : path_(std::move(socket_path)), admin_path_(std::move(admin_path)), facts_(std::move(facts)), events_(events) {}

ControlServer::~ControlServer() { stop(); }

std::string ControlServer::open() {
  stop_.reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!stop_) return system_error("control socket");
  // Any user may read; root alone may open the socket for changes. Each file has its mode
  // and owner (root, who binds it) from the moment it exists.
  constexpr int kBacklog = static_cast<int>(kMaxClients);
  if (std::string error = reader_.open(path_, 0666, kBacklog); !error.empty()) return error;
  if (std::string error = admin_.open(admin_path_, 0600, kBacklog); !error.empty()) {
    reader_.close();
    return error;
  }
  drained_.reserve(1024);
  facts_.socket = path_;
  facts_.admin_socket = admin_path_;
  return {};
}

void ControlServer::start() {
  if (stop_ && !thread_.joinable()) thread_ = std::thread([this] { serve(); });
}

void ControlServer::stop() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(stop_.get(), &one, sizeof one);
    thread_.join();
  }
  clients_.clear();
  reader_.close();
  admin_.close();
}

void ControlServer::serve() {
  std::vector<pollfd> fds;
  for (;;) {
    watch(fds);
    if (poll(fds.data(), fds.size(), poll_timeout_ms()) < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "tavd: control socket: poll: %s; no longer served\n", std::strerror(errno));
      return;
    }
    if (fds[kStopEntry].revents) return;
    try {
      if (fds[kEventsEntry].revents) send_events();
      serve_clients(fds);
      if (fds[kReaderEntry].revents) accept_clients(reader_, false);
      if (fds[kAdminEntry].revents) accept_clients(admin_, true);
      answer_waiting();
      close_idle();
    } catch (const std::bad_alloc&) {
      // Short of memory: the connections are dropped, the daemon goes on.
      std::fprintf(stderr, "tavd: control socket: out of memory; %zu connections closed\n", clients_.size());
      for (auto& c : clients_) c->dead = true;
    }
    std::erase_if(clients_, [](const auto& c) { return c->dead; });
    facts_.clients = static_cast<unsigned>(clients_.size());
    // The module copies every changed entry only while someone listens.
    events_.listen(std::any_of(clients_.begin(), clients_.end(), [](const auto& c) { return c->monitor; }));
  }
}

// The stop eventfd, the two listeners, the events' eventfd, then one entry per client.
void ControlServer::watch(std::vector<pollfd>& fds) const {
  fds.clear();
  fds.push_back({stop_.get(), POLLIN, 0});
  fds.push_back({reader_.fd(), POLLIN, 0});
  fds.push_back({admin_.fd(), POLLIN, 0});
  fds.push_back({events_.wake_fd(), POLLIN, 0});
  for (const auto& c : clients_) {
    const bool pending = !c->out.empty();
    // One request at a time: the next is read once the answer has been taken. A
    // monitor's input is read and dropped, to see it go.
    const bool reading = c->monitor || (!pending && !c->closing && !line_waiting(c->in));
    fds.push_back({c->fd.get(), static_cast<short>((pending ? POLLOUT : 0) | (reading ? POLLIN : 0)), 0});
  }
}

void ControlServer::serve_clients(const std::vector<pollfd>& fds) {
  for (size_t i = 0; i < clients_.size(); ++i) {
    Client& client = *clients_[i];
    const pollfd& p = fds[kFirstClientEntry + i];
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      if (p.events & POLLIN)
        read_from(client);
      else
        client.dead = true;  // gone while an answer or a request waited
    }
    if ((p.revents & POLLOUT) && !client.dead) write_to(client);
  }
}

// One waiting request per client, and the losses of the monitors that have room again.
void ControlServer::answer_waiting() {
  answers_ready_ = false;
  for (auto& c : clients_) {
    if (c->monitor)
      tell_lost(*c);
    else if (answer_next(*c) && request_ready(*c))
      answers_ready_ = true;
  }
}

// Until the next idle client is due; at once while a request waits with room to answer.
int ControlServer::poll_timeout_ms() const {
  if (answers_ready_) return 0;
  const Clock::time_point now = Clock::now();
  std::optional<Clock::time_point> due;
  for (const auto& c : clients_)
    if (!c->monitor && (!due || c->active + kIdleTimeout < *due)) due = c->active + kIdleTimeout;
  if (!due) return -1;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - now).count();
  return static_cast<int>(std::max<decltype(wait)>(wait, 0));
}

void ControlServer::close_idle() {
  const Clock::time_point now = Clock::now();
  for (auto& c : clients_)
    if (!c->monitor && now - c->active >= kIdleTimeout) c->dead = true;
}

void ControlServer::accept_clients(const ControlSocketFile& socket, bool admin) {
  for (size_t tries = 0; tries < kMaxClients; ++tries) {
    tav_control::UniqueFd fd(accept4(socket.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd) return;
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) continue;
    if (!may_connect(peer.uid)) {
      const std::string busy = line_of(failure("too many tavctl connections; try again"));
      [[maybe_unused]] const ssize_t n = send(fd.get(), busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      continue;
    }
    auto client = std::make_unique<Client>();
    client->fd = std::move(fd);
    client->uid = peer.uid;
    client->pid = peer.pid;
    client->admin = admin;
    client->active = Clock::now();
    clients_.push_back(std::move(client));
  }
}

// Root may take every place; the others leave root its room, and each other user leaves
// room for the rest.
bool ControlServer::may_connect(uid_t uid) const {
  if (clients_.size() >= kMaxClients) return false;
  if (uid == 0) return true;
  const auto others = std::count_if(clients_.begin(), clients_.end(), [](const auto& c) { return c->uid != 0; });
  const auto same = std::count_if(clients_.begin(), clients_.end(), [&](const auto& c) { return c->uid == uid; });
  return static_cast<size_t>(others) < kMaxClients - kRootRoom && static_cast<size_t>(same) < kClientsPerUser;
}

void ControlServer::read_from(Client& client) {
  linux_host::check_unprivileged_input("a control request");
  char buffer[4096];
  // No more than completes the longest request line: unread input stays bounded.
  const size_t room =
      client.monitor ? sizeof buffer : std::min(sizeof buffer, tav_control::kRequestMax + 1 - client.in.size());
  const ssize_t n = recv(client.fd.get(), buffer, room, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    client.dead = true;
    return;
  }
  client.active = Clock::now();
  if (client.monitor) return;  // nothing more is asked on it
  client.in.append(buffer, static_cast<size_t>(n));
  if (client.in.size() > tav_control::kRequestMax && !line_waiting(client.in)) {
    client.in.clear();
    client.closing = true;
    queue(client, make_line(failure("request longer than " + std::to_string(tav_control::kRequestMax) + " bytes")));
    write_to(client);
  }
}

// Whether the client's next complete request line may be answered now: its last answer
// has been taken and its user has room.
bool ControlServer::request_ready(const Client& client) const {
  return !client.dead && !client.monitor && !client.closing && client.out.empty() && line_waiting(client.in) &&
         has_room(client, 0);
}

// Answers the client's next request when it may; whether it did.
bool ControlServer::answer_next(Client& client) {
  if (!request_ready(client)) return false;
  const size_t end = client.in.find('\n');
  const std::string line = client.in.substr(0, end);
  client.in.erase(0, end + 1);
  queue(client, make_line(handle(client, line)));
  write_to(client);
  return true;
}

Json ControlServer::handle(Client& client, const std::string& line) {
  const ParsedRequest parsed = parse_request(line);
  if (const auto* error = std::get_if<std::string>(&parsed)) return failure(*error);
  const Request& request = std::get<Request>(parsed);
  switch (request.command) {
    case Command::neighbours: return {{"ok", true}, {"neighbours", neighbours_json()}};
    case Command::status: return status_json(facts_);
    case Command::monitor:
      client.monitor = true;
      client.in.clear();
      return {{"ok", true}};
    default: break;
  }
  if (!client.admin)
    return failure("this socket is read-only: changes go through " + admin_path_ +
                   ", which only root may open (tavctl picks it by itself)");
  if (!may_change(client.uid)) return failure("permission denied: only root may change tavd's settings");
  Json answer = change(request);
  log_change(client.uid, client.pid, answer);
  return answer;
}

// A monitor that missed events hears how many before it hears the next one.
void ControlServer::tell_lost(Client& client) {
  if (client.lost == 0 || client.dead) return;
  auto line = make_line({{"event", "lost"}, {"count", client.lost}});
  if (!has_room(client, line->size())) return;
  queue(client, std::move(line));
  client.lost = 0;
  write_to(client);
}

void ControlServer::send_events() {
  const unsigned long lost = events_.drain(drained_);
  facts_.events_lost += lost;
  std::vector<Client*> monitors;
  for (auto& c : clients_) {
    if (!c->monitor || c->dead) continue;
    c->lost += lost;
    write_to(*c);  // room made by the socket first
    tell_lost(*c);
    if (!c->dead) monitors.push_back(c.get());
  }
  if (monitors.empty()) return;
  // Once a monitor misses one event it misses the rest of this batch, so that what it is
  // told stays in order.
  for (const auto& e : drained_) {
    const auto line = make_line(event_json(e));
    for (Client* m : monitors) {
      if (m->lost == 0 && has_room(*m, line->size()))
        queue(*m, line);
      else
        ++m->lost;
    }
  }
  for (Client* m : monitors) write_to(*m);
}

void ControlServer::queue(Client& client, std::shared_ptr<const std::string> line) {
  client.queued += line->size();
  client.out.push_back(std::move(line));
}

void ControlServer::write_to(Client& client) {
  while (!client.out.empty()) {
    const std::string& line = *client.out.front();
    const ssize_t n = send(client.fd.get(), line.data() + client.sent, line.size() - client.sent,
                           MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) {
      client.dead = true;
      return;
    }
    client.active = Clock::now();
    client.sent += static_cast<size_t>(n);
    if (client.sent < line.size()) continue;
    client.queued -= line.size();
    client.sent = 0;
    client.out.pop_front();
  }
  if (client.closing) client.dead = true;
}

// Answers and events are counted apart, so that a user's stalled monitor never holds up
// that user's requests.
size_t ControlServer::queued_by(uid_t uid, bool monitors) const {
  size_t bytes = 0;
  for (const auto& c : clients_)
    if (c->uid == uid && c->monitor == monitors) bytes += c->queued;
  return bytes;
}

size_t ControlServer::queued_by_others(bool monitors) const {
  size_t bytes = 0;
  for (const auto& c : clients_)
    if (c->uid != 0 && c->monitor == monitors) bytes += c->queued;
  return bytes;
}

// Room for `bytes` more of the client's output: events within its own bound, and the
// answers (or events) of its user, and of all users but root, below theirs.
bool ControlServer::has_room(const Client& client, size_t bytes) const {
  if (client.monitor && client.queued + bytes > kClientQueueMax) return false;
  if (queued_by(client.uid, client.monitor) + bytes > kUserQueueMax) return false;
  return client.uid == 0 || queued_by_others(client.monitor) + bytes <= kOthersQueueMax;
}

}  // namespace tavd
