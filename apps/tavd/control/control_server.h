// The control sockets' server: a thread of its own that answers tavctl's requests and
// pushes neighbour events to the clients that asked for them. It serves two sockets: a
// read-only one that any local user may open (mode 0666), and one for changes that root
// alone may open (mode 0600, root's); a change is made only when it comes through the
// second from a root peer. It never holds a module lock
// while it waits, so intake and timers never wait on it.
//
// Everything a local user can make it hold has a budget, the same on both sockets, and
// root's clients never compete with anyone else's:
// - connections: kMaxClients in all, of which users other than root hold at most
//   kMaxClients - kRootRoom, each such user at most kClientsPerUser;
// - input: a request line of at most kRequestMax bytes; one request is answered at a time,
//   and the next complete line waits (unread) until that answer has been taken;
// - output not yet taken: events at most kClientQueueMax per monitor; the answers of one
//   user's clients, and apart from them the events of its monitors, at most
//   kUserQueueMax each, of all users but root together at most kOthersQueueMax each. A
//   request is answered only while its user is below both, so an answer passes them by
//   itself at most. A monitor with no room loses the events and is told how many once it
//   has room again. Events count once per monitor, but each line is held once for all;
// - time: a client that is not a monitor and neither sends nor takes a byte for
//   kIdleTimeout is closed.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "control_events.h"
#include "control_socket_file.h"
#include "control_views.h"
#include "unique_fd.h"

namespace tavd {

class ControlServer {
 public:
  static constexpr size_t kMaxClients = 64;
  static constexpr size_t kRootRoom = 16;
  static constexpr size_t kClientsPerUser = 16;
  static constexpr size_t kClientQueueMax = size_t{1} << 20;
  static constexpr size_t kUserQueueMax = size_t{2} << 20;
  static constexpr size_t kOthersQueueMax = size_t{4} << 20;
  static constexpr std::chrono::seconds kIdleTimeout{10};

  // `socket_path`: the read-only socket; `admin_path`: the one for changes.
  ControlServer(std::string socket_path, std::string admin_path, DaemonFacts facts, EventQueue& events);
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Binds both sockets; connections wait in their backlog until start(). A socket file
  // left by a daemon that died is replaced when root alone may write its directory; one
  // that answers is another daemon's. An empty text, or what went wrong.
  std::string open();
  // Serves the sockets opened, on a thread of its own.
  void start();
  // Stops the thread, closes every connection and removes the socket files.
  void stop();

 private:
  struct Client;
  void serve();
  void watch(std::vector<pollfd>& fds) const;
  void serve_clients(const std::vector<pollfd>& fds);
  void answer_waiting();
  int poll_timeout_ms() const;
  void close_idle();
  void accept_clients(const ControlSocketFile& socket, bool admin);
  bool may_connect(uid_t uid) const;
  void read_from(Client& client);
  bool request_ready(const Client& client) const;
  bool answer_next(Client& client);
  Json handle(Client& client, const std::string& line);
  void tell_lost(Client& client);
  void send_events();
  void queue(Client& client, std::shared_ptr<const std::string> line);
  void write_to(Client& client);
  size_t queued_by(uid_t uid, bool monitors) const;
  size_t queued_by_others(bool monitors) const;
  bool has_room(const Client& client, size_t bytes) const;

  std::string path_;
  std::string admin_path_;
  DaemonFacts facts_;
  EventQueue& events_;
  ControlSocketFile reader_;
  ControlSocketFile admin_;
  tav_control::UniqueFd stop_;
  std::vector<std::unique_ptr<Client>> clients_;
  std::vector<NeighbourEvent> drained_;
  bool answers_ready_ = false;  // a client has a request to answer now
  std::thread thread_;
};

// Whether a peer with this uid may change settings: root only, as with the files (the
// admin socket's mode says the same; this holds should anyone loosen it).
inline bool may_change(uid_t uid) { return uid == 0; }

}  // namespace tavd
