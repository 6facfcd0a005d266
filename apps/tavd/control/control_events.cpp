#include "control_events.h"

#include <sys/eventfd.h>

#include <atomic>
#include <thread>

#include <cerrno>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace tavd {

namespace {

// The hook is a plain function: it finds the queue through this.
std::atomic<EventQueue*> installed_queue{nullptr};
// Hook calls between their count here and their end. A call counts itself before it
// loads the queue (both in the single total order), so uninstall, which clears the queue
// before it reads the count, sees every call that may still use the queue.
std::atomic<unsigned> calls_in_flight{0};

void on_neighbour_event(tav_neighbour_event kind, const tav_status_neighbour* neighbour, uint changed,
                        const tav_status_neighbour* previous) {
  calls_in_flight.fetch_add(1);
  EventQueue* queue = installed_queue.load();
  if (queue && neighbour) queue->push(kind, *neighbour, changed, previous);
  calls_in_flight.fetch_sub(1);
}

}  // namespace

static_assert(std::is_trivially_copyable_v<NeighbourEvent>);

EventQueue::EventQueue(size_t capacity)
    : ring_(new (std::nothrow) std::byte[capacity * sizeof(NeighbourEvent)]), capacity_(ring_ ? capacity : 0) {}

EventQueue::~EventQueue() { uninstall(); }

std::string EventQueue::install() {
  wake_.reset(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake_) return std::string("eventfd: ") + std::strerror(errno);
  EventQueue* none = nullptr;
  if (!installed_queue.compare_exchange_strong(none, this)) return "an event queue is installed already";
  return {};
}

void EventQueue::listen(bool on) {
  if (on == listening_ || installed_queue.load() != this) return;
  listening_ = on;
  tav_neighbour_hook.store(on ? on_neighbour_event : nullptr);
}

// No call finds the queue once it is cleared; the calls that found it before are waited
// for (each is a copy under a short lock), whatever the module is doing meanwhile.
void EventQueue::uninstall() {
  EventQueue* self = this;
  if (!installed_queue.compare_exchange_strong(self, nullptr)) return;
  tav_neighbour_hook.store(nullptr);
  while (calls_in_flight.load() != 0) std::this_thread::yield();
}

void EventQueue::push(tav_neighbour_event kind, const tav_status_neighbour& neighbour, uint changed,
                      const tav_status_neighbour* previous) {
  {
    std::lock_guard guard(lock_);
    if (capacity_ == 0 || count_ == capacity_) {
      ++lost_;
    } else {
      // Written in place: an event is two views, too large to build on the stack first.
      const size_t slot = (head_ + count_) % capacity_;
      auto* event = reinterpret_cast<NeighbourEvent*>(ring_.get() + slot * sizeof(NeighbourEvent));
      event->kind = kind;
      event->changed = changed;
      std::memcpy(&event->neighbour, &neighbour, sizeof neighbour);
      event->has_previous = previous != nullptr;
      if (previous) std::memcpy(&event->previous, previous, sizeof *previous);
      ++count_;
    }
  }
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(wake_.get(), &one, sizeof one);
}

unsigned long EventQueue::drain(std::vector<NeighbourEvent>& out) {
  uint64_t ignored = 0;
  [[maybe_unused]] const ssize_t n = read(wake_.get(), &ignored, sizeof ignored);
  out.clear();
  std::lock_guard guard(lock_);
  for (; count_ > 0; --count_) {
    NeighbourEvent& event = out.emplace_back();
    std::memcpy(&event, ring_.get() + head_ * sizeof event, sizeof event);
    head_ = (head_ + 1) % capacity_;
  }
  return std::exchange(lost_, 0);
}

}  // namespace tavd
