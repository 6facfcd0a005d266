// The control socket's server: a thread of its own that answers tavctl's requests and
// pushes neighbour events to the clients that asked for them. It never holds a module lock
// while it waits, so intake and timers never wait on it. Bounded: at most kMaxClients
// connections, a request line of at most kRequestMax bytes, and per client at most
// kPendingMax bytes of answers and events not yet taken; a client past that (a slow
// monitor) loses its connection and nobody else notices.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <thread>

#include "control_events.h"
#include "control_views.h"
#include "unique_fd.h"

namespace tavd {

class ControlServer {
 public:
  static constexpr size_t kMaxClients = 32;
  static constexpr size_t kPendingMax = size_t{32} << 20;

  ControlServer(std::string socket_path, DaemonFacts facts, EventQueue& events);
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Binds the socket (any user may connect), and serves on a thread of its own. A socket
  // file left by a daemon that died is replaced; one that answers is another daemon's.
  // An empty text, or what went wrong.
  std::string start();
  // Stops the thread, closes every connection and removes the socket file.
  void stop();

 private:
  struct Client;
  void serve();
  void accept_client();
  void read_from(Client& client);
  void answer(Client& client, const std::string& line);
  Json handle(Client& client, const Json& request);
  void send_events();
  void write_to(Client& client);

  std::string path_;
  DaemonFacts facts_;
  EventQueue& events_;
  tav_control::UniqueFd listener_;
  tav_control::UniqueFd stop_;
  std::vector<std::unique_ptr<Client>> clients_;
  std::vector<NeighbourEvent> drained_;
  std::thread thread_;
};

// Whether a peer with this uid may change settings: root only, as with the files.
inline bool may_change(uid_t uid) { return uid == 0; }

}  // namespace tavd
