#include "metrics_connections.h"

#include <algorithm>

namespace tavd::metrics {

ConnectionBudget::ConnectionBudget(const ConnectionLimits& limits) : limits_(limits) {
  entries_.reserve(2 * limits.total);
}

ConnectionBudget::Entry* ConnectionBudget::find(int fd) {
  const auto at = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.fd == fd; });
  return at == entries_.end() ? nullptr : &*at;
}

// Connections not cut, of one address or of all.
size_t ConnectionBudget::counted(const PeerAddress* address) const {
  return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
    return !e.cut && (!address || e.address == *address);
  }));
}

// Of the connections waiting since `waiting_since` or before, of one address or of all.
ConnectionBudget::Entry* ConnectionBudget::nearest_waiting(const PeerAddress* address,
                                                           Clock::time_point waiting_since) {
  Entry* nearest = nullptr;
  for (Entry& e : entries_) {
    if (e.cut || e.answering || e.since > waiting_since || (address && !(e.address == *address))) continue;
    if (!nearest || e.deadline < nearest->deadline) nearest = &e;
  }
  return nearest;
}

int ConnectionBudget::admit(int fd, const PeerAddress& address, Clock::time_point now) {
  entries_.push_back({.fd = fd, .address = address, .since = now, .deadline = now + limits_.headers});
  const size_t mine = counted(&address);
  const size_t all = counted(nullptr);
  const struct {
    bool over;
    const PeerAddress* among;
    Clock::time_point waiting_since;
  } steps[] = {
      {mine > limits_.per_address, &address, now - limits_.grace},
      {all > limits_.total, nullptr, now - limits_.grace},
      {mine > 2 * limits_.per_address, &address, now},  // the newcomer among them
      {all > 2 * limits_.total, nullptr, now},
  };
  for (const auto& step : steps) {
    if (!step.over) continue;
    if (Entry* victim = nearest_waiting(step.among, step.waiting_since)) {
      victim->cut = true;
      return victim->fd;
    }
  }
  return -1;
}

void ConnectionBudget::headers_received(int fd, Clock::time_point now) {
  if (Entry* e = find(fd)) {
    e->answering = true;
    e->since = now;
    e->deadline = now + limits_.answer;
  }
}

void ConnectionBudget::answered(int fd, Clock::time_point now) {
  if (Entry* e = find(fd)) {
    e->answering = false;
    e->since = now;
    e->deadline = now + limits_.headers;
  }
}

void ConnectionBudget::closed(int fd) {
  std::erase_if(entries_, [&](const Entry& e) { return e.fd == fd; });
}

std::vector<int> ConnectionBudget::take_expired(Clock::time_point now) {
  std::vector<int> expired;
  for (Entry& e : entries_) {
    if (e.cut || e.deadline > now) continue;
    expired.push_back(e.fd);
    e.cut = true;
  }
  return expired;
}

std::optional<Clock::time_point> ConnectionBudget::next_deadline() const {
  std::optional<Clock::time_point> next;
  for (const Entry& e : entries_)
    if (!e.cut && (!next || e.deadline < *next)) next = e.deadline;
  return next;
}

}  // namespace tavd::metrics
