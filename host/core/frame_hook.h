// Delivery through the receive hook, shared by both hosts.
#pragma once

#include "host/skbuff.h"

namespace host {

// Hands a received frame (data at the byte after the 802.3 header) to the hook. The hook
// owns the frame from then on; without a hook the frame is freed here. Returns whether a
// hook took it.
bool deliver_frame(sk_buff* skb, net_device* dev);

// The frames one thread delivers while it holds a batch (a ring block) count as one call
// in flight for synchronize_net, and each reader/writer lock the hook takes shared stays
// held from its first frame to the end of the batch (read_hold.h): a frame then writes no
// cache line that other receive threads write too. A batch is short (one block), so that
// writers and synchronize_net wait at most that long.
class FrameBatch {
 public:
  FrameBatch();
  ~FrameBatch();
  FrameBatch(const FrameBatch&) = delete;
  FrameBatch& operator=(const FrameBatch&) = delete;
};

}  // namespace host
