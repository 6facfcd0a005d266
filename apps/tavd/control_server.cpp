#include "control_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "control_changes.h"
#include "control_protocol.h"

namespace tavd {

struct ControlServer::Client {
  tav_control::UniqueFd fd;
  uid_t uid = 0;
  std::string in;
  std::string out;
  size_t sent = 0;       // of `out`
  bool monitor = false;  // events are pushed to it
  bool closing = false;  // closed once `out` is sent
  bool dead = false;     // closed now
};

namespace {

std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

Json failure(const std::string& error) { return {{"ok", false}, {"error", error}}; }

bool socket_answers(const sockaddr_un& address) {
  tav_control::UniqueFd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return probe && connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// Takes the path over from a daemon that died, never from one that runs.
std::string clear_stale_socket(const std::string& path, const sockaddr_un& address) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? std::string() : system_error(path);
  if (!S_ISSOCK(st.st_mode)) return path + " exists and is not a socket";
  if (socket_answers(address)) return "another tavd answers on " + path;
  if (unlink(path.c_str()) != 0) return system_error("removing the stale " + path);
  return {};
}

Json change_names(uint changed) {
  static constexpr std::pair<uint, const char*> kNames[] = {
      {TAV_CHANGED_PORT, "port"},           {TAV_CHANGED_PLATFORM, "platform"},
      {TAV_CHANGED_VERSION, "version"},     {TAV_CHANGED_CAPABILITIES, "capabilities"},
      {TAV_CHANGED_ADDRESSES, "addresses"}, {TAV_CHANGED_HELLOS, "hellos"},
      {TAV_CHANGED_DOMAIN, "vtp_domain"},   {TAV_CHANGED_NATIVE_VLAN, "native_vlan"},
      {TAV_CHANGED_DUPLEX, "duplex"},       {TAV_CHANGED_AD_VERSION, "ad_version"},
      {TAV_CHANGED_SOURCE, "source_mac"},
  };
  Json names = Json::array();
  for (const auto& [bit, name] : kNames)
    if (changed & bit) names.push_back(name);
  return names;
}

Json event_json(const NeighbourEvent& e) {
  const char* kind = e.kind == TAV_NEIGHBOUR_ADDED ? "added" : e.kind == TAV_NEIGHBOUR_CHANGED ? "changed" : "removed";
  return {{"event", kind}, {"changed", change_names(e.changed)}, {"neighbour", neighbour_json(e.neighbour)}};
}

std::string line_of(const Json& j) { return tav_text::json_text(j) + "\n"; }

Json change(const Json& request, const std::string& command) {
  if (command == "set") return set_setting(request.at("name").get<std::string>(), request.at("value").get<std::string>());
  if (command == "enable" || command == "disable")
    return switch_interface(request.at("interface").get<std::string>(), command == "enable");
  if (command == "clear") return clear(request.at("what").get<std::string>());
  return switch_debug(request.at("kind").get<std::string>(), request.at("on").get<bool>());
}

bool is_change(const std::string& command) {
  return command == "set" || command == "enable" || command == "disable" || command == "clear" || command == "debug";
}

}  // namespace

ControlServer::ControlServer(std::string socket_path, DaemonFacts facts, EventQueue& events)
    : path_(std::move(socket_path)), facts_(std::move(facts)), events_(events) {}

ControlServer::~ControlServer() { stop(); }

std::string ControlServer::start() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path_.empty() || path_.size() >= sizeof address.sun_path)
    return "control socket path must be 1 to " + std::to_string(sizeof address.sun_path - 1) + " bytes: " + path_;
  std::memcpy(address.sun_path, path_.data(), path_.size());
  if (std::string error = clear_stale_socket(path_, address); !error.empty()) return error;
  listener_.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  stop_.reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!listener_ || !stop_) return system_error("control socket");
  if (bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return system_error("binding " + path_);
  // Any user may read; the daemon checks each change request's peer.
  if (chmod(path_.c_str(), 0666) != 0 || listen(listener_.get(), 16) != 0) {
    const std::string error = system_error(path_);
    unlink(path_.c_str());
    return error;
  }
  drained_.reserve(1024);
  facts_.socket = path_;
  thread_ = std::thread([this] { serve(); });
  return {};
}

void ControlServer::stop() {
  if (!thread_.joinable()) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(stop_.get(), &one, sizeof one);
  thread_.join();
  clients_.clear();
  listener_.reset();
  unlink(path_.c_str());
}

void ControlServer::serve() {
  std::vector<pollfd> fds;
  for (;;) {
    fds.clear();
    fds.push_back({stop_.get(), POLLIN, 0});
    fds.push_back({listener_.get(), POLLIN, 0});
    fds.push_back({events_.wake_fd(), POLLIN, 0});
    for (const auto& c : clients_) {
      const bool pending = c->sent < c->out.size();
      // A client with an answer still to take sends no further request meanwhile.
      fds.push_back({c->fd.get(), static_cast<short>((pending ? POLLOUT : 0) | (pending && !c->monitor ? 0 : POLLIN)), 0});
    }
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "tavd: control socket: poll: %s; no longer served\n", std::strerror(errno));
      return;
    }
    if (fds[0].revents) return;
    try {
      if (fds[2].revents) send_events();
      for (size_t i = 0; i < clients_.size(); ++i) {
        const short revents = fds[3 + i].revents;
        if (revents & (POLLIN | POLLHUP | POLLERR)) read_from(*clients_[i]);
        if ((revents & POLLOUT) && !clients_[i]->dead) write_to(*clients_[i]);
      }
      if (fds[1].revents) accept_client();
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

void ControlServer::accept_client() {
  tav_control::UniqueFd fd(accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
  if (!fd) return;
  if (clients_.size() >= kMaxClients) {
    const std::string busy = line_of(failure("too many tavctl connections; try again"));
    [[maybe_unused]] const ssize_t n = send(fd.get(), busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    return;
  }
  ucred peer{};
  socklen_t length = sizeof peer;
  if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return;
  auto client = std::make_unique<Client>();
  client->fd = std::move(fd);
  client->uid = peer.uid;
  clients_.push_back(std::move(client));
}

void ControlServer::read_from(Client& client) {
  char buffer[4096];
  const ssize_t n = recv(client.fd.get(), buffer, sizeof buffer, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    client.dead = true;
    return;
  }
  if (client.monitor || client.closing) return;  // nothing more is asked on it
  client.in.append(buffer, static_cast<size_t>(n));
  size_t end = 0;
  while (!client.closing && (end = client.in.find('\n')) != std::string::npos) {
    const std::string line = client.in.substr(0, end);
    client.in.erase(0, end + 1);
    answer(client, line);
  }
  if (client.in.size() > tav_control::kRequestMax) {
    client.in.clear();
    client.closing = true;
    client.out += line_of(failure("request longer than " + std::to_string(tav_control::kRequestMax) + " bytes"));
    write_to(client);
  }
}

void ControlServer::answer(Client& client, const std::string& line) {
  const Json request = Json::parse(line, nullptr, false);
  Json reply;
  if (request.is_discarded() || !request.is_object())
    reply = failure("not a JSON object");
  else
    reply = handle(client, request);
  client.out += line_of(reply);
  write_to(client);
}

Json ControlServer::handle(Client& client, const Json& request) {
  try {
    const std::string command = request.at("command").get<std::string>();
    if (command == "neighbours") return {{"ok", true}, {"neighbours", neighbours_json()}};
    if (command == "status") return status_json(facts_);
    if (command == "monitor") {
      client.monitor = true;
      return {{"ok", true}};
    }
    if (!is_change(command)) return failure("unknown command: " + command);
    if (!may_change(client.uid)) return failure("permission denied: only root may change tavd's settings");
    return change(request, command);
  } catch (const nlohmann::json::exception&) {
    return failure("request lacks a field or has one of the wrong type");
  }
}

void ControlServer::send_events() {
  const unsigned long lost = events_.drain(drained_);
  facts_.events_lost += lost;
  const bool anyone = std::any_of(clients_.begin(), clients_.end(), [](const auto& c) { return c->monitor; });
  if (!anyone) return;
  std::string lines;
  if (lost) lines += line_of({{"event", "lost"}, {"count", lost}});
  for (const auto& e : drained_) lines += line_of(event_json(e));
  for (auto& c : clients_) {
    if (!c->monitor || c->dead) continue;
    if (c->out.size() - c->sent + lines.size() > kPendingMax) {
      c->dead = true;  // too slow to keep up: its own loss
      continue;
    }
    c->out += lines;
    write_to(*c);
  }
}

void ControlServer::write_to(Client& client) {
  while (client.sent < client.out.size()) {
    const ssize_t n = send(client.fd.get(), client.out.data() + client.sent, client.out.size() - client.sent,
                           MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) {
      client.dead = true;
      return;
    }
    client.sent += static_cast<size_t>(n);
  }
  client.out.clear();
  client.sent = 0;
  if (client.closing) client.dead = true;
}

}  // namespace tavd
