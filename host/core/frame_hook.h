// Delivery through the receive hook, shared by both hosts.
#pragma once

#include "host/skbuff.h"

namespace host {

// Hands a received frame (data at the byte after the 802.3 header) to the hook. The hook
// owns the frame from then on; without a hook the frame is freed here. Returns whether a
// hook took it.
bool deliver_frame(sk_buff* skb, net_device* dev);

}  // namespace host
