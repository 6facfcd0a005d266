// Socket buffers and transmission.
#pragma once

#include "host/netdevice.h"
#include "host/types.h"

struct sk_buff {
  uchar* head = nullptr;  // start of the buffer
  uchar* data = nullptr;  // start of the bytes in use
  uchar* tail = nullptr;  // one past the last byte in use
  uchar* end = nullptr;   // one past the buffer
  unsigned len = 0;       // tail - data
  net_device* dev = nullptr;
  uchar* network_header = nullptr;
  unsigned short protocol = 0;
  // The record and its bytes are lent by the host's receive path for the call to the
  // receive hook: kfree_skb leaves them to it.
  bool lent = false;
};

// One block holds the record and `size` bytes of buffer. Null when memory is short.
sk_buff* alloc_skb(unsigned size, gfp_t priority);
void kfree_skb(sk_buff* skb);  // null is allowed; a lent one is left as it is
void skb_reserve(sk_buff* skb, unsigned len);
uchar* skb_put(sk_buff* skb, unsigned len);
uchar* skb_push(sk_buff* skb, unsigned len);
// Removes len bytes from the front; removes nothing when fewer are held.
uchar* skb_pull(sk_buff* skb, unsigned len);
unsigned skb_headroom(const sk_buff* skb);
unsigned skb_tailroom(const sk_buff* skb);
// Takes the buffer over, whatever happens to the frame.
int dev_queue_xmit(sk_buff* skb);
