#include "timer_list.h"

namespace host {

int TimerList::arm(timer_list* t, ulong expires, ulong now) {
  std::lock_guard lock(mutex_);
  const bool was_pending = t->pending;
  if (was_pending) queue_.erase({t->fire_at, t->sequence, t});
  t->expires = expires;
  // Signed difference, as the kernel compares ticks: an expiry in the past is due now.
  t->fire_at = static_cast<long>(expires - now) > 0 ? expires : now + 1;
  t->sequence = ++sequence_;
  t->pending = true;
  queue_.insert({t->fire_at, t->sequence, t});
  return was_pending ? 1 : 0;
}

int TimerList::cancel(timer_list* t) {
  std::lock_guard lock(mutex_);
  if (!t->pending) return 0;
  queue_.erase({t->fire_at, t->sequence, t});
  t->pending = false;
  return 1;
}

bool TimerList::pending(const timer_list* t) const {
  std::lock_guard lock(mutex_);
  return t->pending;
}

timer_list* TimerList::take_due(ulong now, ulong* fire_at) {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return nullptr;
  auto first = queue_.begin();
  timer_list* t = std::get<2>(*first);
  if (static_cast<long>(t->fire_at - now) > 0) return nullptr;
  if (fire_at) *fire_at = t->fire_at;
  queue_.erase(first);
  t->pending = false;
  running_ = t;
  runner_ = std::this_thread::get_id();
  return t;
}

void TimerList::finished(timer_list* t) {
  {
    std::lock_guard lock(mutex_);
    if (running_ == t) {
      running_ = nullptr;
      runner_ = std::thread::id{};
    }
  }
  done_.notify_all();
}

void TimerList::wait_not_running(const timer_list* t) {
  std::unique_lock lock(mutex_);
  if (running_ == t && runner_ == std::this_thread::get_id()) return;  // from the callback itself
  done_.wait(lock, [&] { return running_ != t; });
}

std::optional<ulong> TimerList::next_fire_at() const {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  return std::get<0>(*queue_.begin());
}

void TimerList::clear() {
  std::lock_guard lock(mutex_);
  for (auto& key : queue_) std::get<2>(key)->pending = false;
  queue_.clear();
  running_ = nullptr;
}

}  // namespace host
