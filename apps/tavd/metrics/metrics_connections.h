// Which /metrics connections to cut so that a scrape always gets in. A connection has a
// fixed time from its accept (or from the end of its last answer) to the end of its
// request's headers, however it trickles them; a longer one to take its answer. Past its
// address's share, or past the total, a new connection makes room by cutting the waiting
// connection nearest its deadline among those that have waited a while (its own
// address's first); a burst of new ones is let in up to twice the bounds, past which the
// nearest waiting one goes whatever its age, the newcomer last. A connection being
// answered is never cut for room.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

namespace tavd::metrics {

using Clock = std::chrono::steady_clock;

struct PeerAddress {
  std::array<unsigned char, 16> bytes{};  // an IPv4 address in the first four
  bool operator==(const PeerAddress&) const = default;
};

struct ConnectionLimits {
  size_t total = 0;
  size_t per_address = 0;
  Clock::duration headers{};  // to the end of the request's headers
  Clock::duration answer{};   // from there to the answer's last byte
  Clock::duration grace{};    // a connection waiting for less is cut for room only past twice the bounds
};

// Connections are named by their socket, which stays theirs until closed() is called.
class ConnectionBudget {
 public:
  explicit ConnectionBudget(const ConnectionLimits& limits);

  // A new connection. The one to cut to make room, which may be `fd` itself, or -1.
  // Throws std::bad_alloc (`fd` is then not counted: cut it).
  int admit(int fd, const PeerAddress& address, Clock::time_point now);
  void headers_received(int fd, Clock::time_point now);
  void answered(int fd, Clock::time_point now);
  void closed(int fd);
  // Forgets every connection: their server has stopped.
  void clear() { entries_.clear(); }

  // The connections past their deadline, each given once. Throws std::bad_alloc.
  std::vector<int> take_expired(Clock::time_point now);
  std::optional<Clock::time_point> next_deadline() const;

 private:
  struct Entry {
    int fd;
    PeerAddress address;
    Clock::time_point since;  // waiting or being answered
    Clock::time_point deadline;
    bool answering = false;
    bool cut = false;  // told to go; no longer counted
  };
  Entry* find(int fd);
  size_t counted(const PeerAddress* address) const;
  Entry* nearest_waiting(const PeerAddress* address, Clock::time_point waiting_since);

  ConnectionLimits limits_;
  std::vector<Entry> entries_;
};

}  // namespace tavd::metrics
