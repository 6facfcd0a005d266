// Socket buffer operations and the Ethernet header operation, shared by both hosts.
#include "host/skbuff.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "host/memory.h"

namespace {

[[noreturn]] void skb_panic(const char* what, const sk_buff* skb, unsigned len) {
  std::fprintf(stderr, "host: %s: %u bytes do not fit (len %u)\n", what, len, skb->len);
  std::abort();
}

}  // namespace

sk_buff* alloc_skb(unsigned size, gfp_t priority) {
  void* block = kmalloc(sizeof(sk_buff) + size, priority);
  if (!block) return nullptr;
  auto* skb = new (block) sk_buff{};
  skb->head = static_cast<uchar*>(block) + sizeof(sk_buff);
  skb->data = skb->head;
  skb->tail = skb->head;
  skb->end = skb->head + size;
  return skb;
}

void kfree_skb(sk_buff* skb) {
  if (!skb || skb->lent) return;
  skb->~sk_buff();
  kfree(skb);
}

void skb_reserve(sk_buff* skb, unsigned len) {
  if (skb->len != 0 || len > skb_tailroom(skb)) skb_panic("skb_reserve", skb, len);
  skb->data += len;
  skb->tail += len;
}

uchar* skb_put(sk_buff* skb, unsigned len) {
  if (len > skb_tailroom(skb)) skb_panic("skb_put", skb, len);
  uchar* old_tail = skb->tail;
  skb->tail += len;
  skb->len += len;
  return old_tail;
}

uchar* skb_push(sk_buff* skb, unsigned len) {
  if (len > skb_headroom(skb)) skb_panic("skb_push", skb, len);
  skb->data -= len;
  skb->len += len;
  return skb->data;
}

uchar* skb_pull(sk_buff* skb, unsigned len) {
  if (len > skb->len) return nullptr;
  skb->data += len;
  skb->len -= len;
  return skb->data;
}

unsigned skb_headroom(const sk_buff* skb) { return static_cast<unsigned>(skb->data - skb->head); }
unsigned skb_tailroom(const sk_buff* skb) { return static_cast<unsigned>(skb->end - skb->tail); }

int eth_header(sk_buff* skb, net_device* dev, unsigned short type, const void* daddr,
               const void* saddr, unsigned len) {
  uchar* header = skb_push(skb, ETH_HLEN);
  const unsigned short field = type == ETH_P_802_3 ? static_cast<unsigned short>(len) : type;
  std::memcpy(header, daddr, ETH_ALEN);
  std::memcpy(header + ETH_ALEN, saddr ? saddr : dev->dev_addr, ETH_ALEN);
  header[12] = static_cast<uchar>(field >> 8);
  header[13] = static_cast<uchar>(field & 0xff);
  return ETH_HLEN;
}
