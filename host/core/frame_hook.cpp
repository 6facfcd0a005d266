#include "frame_hook.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "read_hold.h"

std::atomic<frame_hook_fn> tav_handle_frame_hook{nullptr};

namespace {

// Each delivering thread counts its deliveries (a batch is one) on a line of its own: the
// count is odd while one is under way. synchronize_net waits for each thread that was
// delivering when it looked to move on, never for a moment when no thread delivers,
// which a flood on several threads may not leave.
struct alignas(64) Deliveries {
  std::atomic<unsigned long> count{0};
};

class DeliveryRegistry {
 public:
  void enter(const std::shared_ptr<Deliveries>& d) {
    std::lock_guard guard(mutex_);
    threads_.push_back(d);
  }
  void leave(const std::shared_ptr<Deliveries>& d) {
    std::lock_guard guard(mutex_);
    threads_.erase(std::find(threads_.begin(), threads_.end(), d));
  }
  // The records under way are kept alive by the copy, so the wait holds no lock: a thread
  // may start or end meanwhile. The caller's own delivery, if it is in one, is not waited
  // for.
  void wait_for_those_under_way(const Deliveries* mine) {
    std::vector<std::pair<std::shared_ptr<Deliveries>, unsigned long>> under_way;
    {
      std::lock_guard guard(mutex_);
      for (const auto& d : threads_)
        if (const unsigned long c = d->count.load(); c % 2 && d.get() != mine) under_way.emplace_back(d, c);
    }
    for (const auto& [d, c] : under_way)
      while (d->count.load() == c) std::this_thread::yield();
  }

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<Deliveries>> threads_;
};

DeliveryRegistry& registry() {
  static DeliveryRegistry r;
  return r;
}

struct ThreadDeliveries {
  std::shared_ptr<Deliveries> d = std::make_shared<Deliveries>();
  ThreadDeliveries() { registry().enter(d); }
  ~ThreadDeliveries() { registry().leave(d); }
};

Deliveries& my_deliveries() {
  thread_local ThreadDeliveries mine;
  return *mine.d;
}

// The increments are sequentially consistent, as is the hook's load and store: a
// delivery that synchronize_net did not see under way loads the hook after it was cleared.
void begin_delivery() { my_deliveries().count.fetch_add(1); }
void end_delivery() { my_deliveries().count.fetch_add(1); }

thread_local bool in_batch = false;

}  // namespace

namespace host {

FrameBatch::FrameBatch() {
  begin_delivery();
  in_batch = true;
  open_read_holds();
}

// The locks go before the count, so that synchronize_net returns only when the batch no
// longer holds anything.
FrameBatch::~FrameBatch() {
  close_read_holds();
  in_batch = false;
  end_delivery();
}

bool deliver_frame(sk_buff* skb, net_device* dev) {
  if (!in_batch) begin_delivery();
  frame_hook_fn hook = tav_handle_frame_hook.load();
  bool taken = false;
  if (hook) {
    static packet_type tav_packet_type{};
    hook(skb, dev, &tav_packet_type, dev);
    taken = true;
  } else {
    kfree_skb(skb);
  }
  if (!in_batch) end_delivery();
  return taken;
}

}  // namespace host

void synchronize_net() { registry().wait_for_those_under_way(&my_deliveries()); }
