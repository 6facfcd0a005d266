#include "frame_hook.h"

#include <atomic>
#include <thread>

#include "read_hold.h"

std::atomic<frame_hook_fn> tav_handle_frame_hook{nullptr};

namespace {
std::atomic<long> calls_in_flight{0};
thread_local bool in_batch = false;
}

namespace host {

FrameBatch::FrameBatch() {
  calls_in_flight.fetch_add(1);
  in_batch = true;
  open_read_holds();
}

// The locks go before the count, so that synchronize_net returns only when the batch no
// longer holds anything.
FrameBatch::~FrameBatch() {
  close_read_holds();
  in_batch = false;
  calls_in_flight.fetch_sub(1);
}

bool deliver_frame(sk_buff* skb, net_device* dev) {
  if (!in_batch) calls_in_flight.fetch_add(1);
  frame_hook_fn hook = tav_handle_frame_hook.load();
  bool taken = false;
  if (hook) {
    static packet_type tav_packet_type{};
    hook(skb, dev, &tav_packet_type, dev);
    taken = true;
  } else {
    kfree_skb(skb);
  }
  if (!in_batch) calls_in_flight.fetch_sub(1);
  return taken;
}

}  // namespace host

void synchronize_net() {
  while (calls_in_flight.load() != 0) std::this_thread::yield();
}
