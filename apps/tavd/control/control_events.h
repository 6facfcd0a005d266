// Neighbour change events from the module's hook, for `tavctl monitor`. The hook runs with
// the module's table lock held, so it only copies the event into a ring made at start and
// wakes the control thread through an eventfd; it never allocates and never waits on
// anything but the ring's own short lock.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "unique_fd.h"
#include "tav_status.h"

namespace tavd {

struct NeighbourEvent {
  tav_neighbour_event kind = TAV_NEIGHBOUR_ADDED;
  uint changed = 0;
  tav_status_neighbour neighbour{};
  bool has_previous = false;  // the port's neighbour changed: the one it saw before
  tav_status_neighbour previous{};
};

class EventQueue {
 public:
  // Room for `capacity` events; past it, new events are counted as lost until drained.
  explicit EventQueue(size_t capacity);
  ~EventQueue();
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  // An empty text, or what failed. Claims the module's hook; only one queue may be
  // installed at a time.
  std::string install();
  void uninstall();
  // Sets the module's hook while someone listens, and clears it otherwise: the module
  // then copies nothing per frame.
  void listen(bool on);

  // Readable while events wait.
  int wake_fd() const { return wake_.get(); }
  // Moves the waiting events into `out` (cleared first); returns how many were lost since
  // the last call.
  unsigned long drain(std::vector<NeighbourEvent>& out);

  void push(tav_neighbour_event kind, const tav_status_neighbour& neighbour, uint changed,
            const tav_status_neighbour* previous = nullptr);

 private:
  std::mutex lock_;
  // Raw storage, never cleared: an idle daemon keeps none of its pages resident. Events
  // are copied in and out whole (they are trivially copyable).
  std::unique_ptr<std::byte[]> ring_;
  size_t capacity_ = 0;
  bool listening_ = false;
  size_t head_ = 0;
  size_t count_ = 0;
  unsigned long lost_ = 0;
  tav_control::UniqueFd wake_;
};

}  // namespace tavd
