#include "packet_io.h"

#include <arpa/inet.h>
#include <net/if_arp.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "../core/frame_hook.h"
#include "linux_host/frame_filter.h"
#include "host/log.h"
#include "host/memory.h"
#include "linux_host.h"

namespace linux_host {

namespace {

constexpr unsigned kBatch = 32;
constexpr int kReceiveBuffer = 4 * 1024 * 1024;

std::string failure(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

void set_receive_buffer(int fd) {
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kReceiveBuffer, sizeof kReceiveBuffer) != 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
}

unsigned length_field(const uchar* frame) {
  return static_cast<unsigned>(frame[12]) << 8 | frame[13];
}

// Receive slots: a batch of frame buffers that recvmmsg fills in place.
struct Slots {
  std::array<sk_buff*, kBatch> skb{};
  std::array<mmsghdr, kBatch> msg{};
  std::array<iovec, kBatch> iov{};
  std::array<sockaddr_ll, kBatch> from{};

  ~Slots() {
    for (sk_buff* s : skb) kfree_skb(s);
  }
  // Gives every empty slot a buffer; returns how many leading slots are ready.
  unsigned refill() {
    unsigned ready = 0;
    for (; ready < kBatch; ++ready) {
      if (!skb[ready]) skb[ready] = alloc_skb(kLongestFrame, GFP_ATOMIC);
      if (!skb[ready]) break;
      iov[ready] = {skb[ready]->data, kLongestFrame};
      msg[ready] = {};
      msg[ready].msg_hdr.msg_name = &from[ready];
      msg[ready].msg_hdr.msg_namelen = sizeof from[ready];
      msg[ready].msg_hdr.msg_iov = &iov[ready];
      msg[ready].msg_hdr.msg_iovlen = 1;
    }
    return ready;
  }
};

}  // namespace

std::string PacketIo::start(unsigned receive_threads) {
  stop_.clear();
  sender_.reset(socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0));
  if (!sender_) return failure("packet socket");
  if (std::string error = open_receiver(); !error.empty()) return error;
  if (receive_threads == 0) receive_threads = 1;
  for (unsigned i = 0; i < receive_threads; ++i) threads_.emplace_back([this] { receive_loop(); });
  return {};
}

// The filter is in place before the socket is bound, so no other frame is ever queued.
std::string PacketIo::open_receiver() {
  receiver_.reset(socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0));
  if (!receiver_) return failure("packet socket");
  const int fd = receiver_.get();
  const auto& program = protocol_filter();
  sock_fprog fprog{static_cast<unsigned short>(program.size()), const_cast<sock_filter*>(program.data())};
  if (setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &fprog, sizeof fprog) != 0)
    return failure("packet filter");
  set_receive_buffer(fd);
  const int one = 1;
  setsockopt(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one);  // the filter checks too
  sockaddr_ll addr{};
  addr.sll_family = AF_PACKET;
  addr.sll_protocol = htons(ETH_P_ALL);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return failure("packet bind");
  return {};
}

void PacketIo::stop() {
  stop_.raise();
  for (auto& t : threads_) t.join();
  threads_.clear();
  receiver_.reset();
  sender_.reset();  // and with it every all-multicast membership
}

bool PacketIo::wait_readable() {
  pollfd fds[2] = {{receiver_.get(), POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
  while (poll(fds, 2, -1) < 0) {
    if (errno != EINTR) return false;
  }
  return fds[1].revents == 0;
}

// Batches of frames; the records stay still for one batch at a time, so that interface
// changes wait at most one batch.
void PacketIo::receive_loop() {
  Slots slots;
  while (!stop_.raised()) {
    const unsigned ready = slots.refill();
    if (ready == 0) {  // memory is short: let it recover
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    const int n = recvmmsg(receiver_.get(), slots.msg.data(), ready, MSG_DONTWAIT, nullptr);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      if (!wait_readable()) return;
      continue;
    }
    ModuleContext context;
    for (int i = 0; i < n; ++i) {
      deliver(slots.skb[i], slots.from[i], slots.msg[i].msg_len);
      slots.skb[i] = nullptr;
    }
  }
}

// Checked again here, as the filter did; the frame is cut to its 802.3 length, as the
// LLC receive path does, so padding never reaches the module.
void PacketIo::deliver(sk_buff* skb, const sockaddr_ll& from, unsigned length) {
  if (from.sll_pkttype == PACKET_OUTGOING || length < ETH_HLEN || length > kLongestFrame)
    return drop(skb);
  const unsigned payload = length_field(skb->data);
  if (payload > 1500 || ETH_HLEN + payload > length) return drop(skb);
  Interface* itf = instance().interfaces.by_index(from.sll_ifindex);
  if (!itf) return drop(skb);
  skb_put(skb, ETH_HLEN + payload);
  skb->dev = &itf->dev;
  skb->protocol = htons(ETH_P_802_2);
  skb_pull(skb, ETH_HLEN);
  skb->network_header = skb->data;
  received_.fetch_add(1, std::memory_order_relaxed);
  host::deliver_frame(skb, &itf->dev);
}

void PacketIo::drop(sk_buff* skb) {
  dropped_.fetch_add(1, std::memory_order_relaxed);
  kfree_skb(skb);
}

int PacketIo::transmit(sk_buff* skb) {
  if (!skb) return 0;
  const Interface* itf = skb->dev ? instance().interfaces.by_device(skb->dev) : nullptr;
  bool sent = false;
  if (itf && itf->type == ARPHRD_ETHER && skb->len >= ETH_HLEN) {
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_protocol = htons(ETH_P_802_2);
    to.sll_ifindex = itf->dev.ifindex;
    to.sll_halen = ETH_ALEN;
    std::memcpy(to.sll_addr, skb->data, ETH_ALEN);
    sent = sendto(sender_.get(), skb->data, skb->len, MSG_DONTWAIT,
                  reinterpret_cast<sockaddr*>(&to), sizeof to) == static_cast<ssize_t>(skb->len);
  }
  (sent ? sent_ : send_errors_).fetch_add(1, std::memory_order_relaxed);
  kfree_skb(skb);
  return 0;
}

void PacketIo::set_allmulti(Interface& itf, int inc) {
  const int before = itf.allmulti;
  const int after = std::max(0, before + inc);
  itf.allmulti = after;
  if ((before == 0) == (after == 0)) return;
  packet_mreq mreq{};
  mreq.mr_ifindex = itf.dev.ifindex;
  mreq.mr_type = PACKET_MR_ALLMULTI;
  const int option = after ? PACKET_ADD_MEMBERSHIP : PACKET_DROP_MEMBERSHIP;
  if (setsockopt(sender_.get(), SOL_PACKET, option, &mreq, sizeof mreq) != 0)
    printk("<4>host: all-multicast on %s: %s\n", itf.dev.name, std::strerror(errno));
}

}  // namespace linux_host
