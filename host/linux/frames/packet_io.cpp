#include "packet_io.h"

#include <arpa/inet.h>
#include <net/if_arp.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "../core/frame_hook.h"
#include "cpus.h"
#include "linux_host/frame_filter.h"
#include "host/log.h"
#include "host/memory.h"
#include "linux_host.h"
#include "timer_loop.h"

namespace linux_host {

namespace {

std::string failure(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

unsigned length_field(std::span<const unsigned char> frame) {
  return static_cast<unsigned>(frame[12]) << 8 | frame[13];
}

constexpr int kCatcherRoom = 4 << 20;  // the frames of the rings' set-up, at a flood's rate
constexpr unsigned kCaughtBatch = 256;  // frames handed on with the records held still
constexpr int kLandingMs = 1;

}  // namespace

std::string PacketIo::start(unsigned receive_threads, const RingGeometry& ring) {
  stop_.clear();
  catcher_stop_.clear();
  intake_open_.clear();
  rings_error_.clear();
  sender_.reset(socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0));
  if (!sender_) return failure("packet socket");
  rings_.clear();
  for (unsigned i = 0; i < std::clamp(receive_threads, 1U, kMostThreads); ++i) {
    rings_.push_back(std::make_unique<PacketRing>());
    if (std::string error = rings_.back()->create(); !error.empty()) return error;
  }
  if (std::string error = open_catcher(); !error.empty()) return error;
  catcher_thread_ = std::thread([this] { catch_frames(); });
  rings_bound_ = std::promise<std::string>();
  rings_ready_ = rings_bound_.get_future();
  geometry_ = ring;
  return {};
}

// The rings' set-up waits for the kernel in calls that no signal interrupts: begun before
// the privilege drop, it would hold up the drop, which waits for every thread to take it.
void PacketIo::open_intake() {
  intake_open_.raise();
  if (!setup_.joinable() && rings_ready_.valid()) setup_ = std::thread([this] { set_up_rings(geometry_); });
}

std::string PacketIo::wait_rings() {
  if (rings_ready_.valid()) rings_error_ = rings_ready_.get();
  return rings_error_;
}

void PacketIo::finish_start() {
  if (setup_.joinable()) setup_.join();
}

ulong PacketIo::received() const {
  ulong sum = caught_.received.load(std::memory_order_relaxed);
  for (const Tally& tally : tallies_) sum += tally.received.load(std::memory_order_relaxed);
  return sum;
}

std::string PacketIo::open_catcher() {
  if (std::string error = open_filtered(catcher_, protocol_filter()); !error.empty()) return error;
  setsockopt(catcher_.get(), SOL_SOCKET, SO_RCVBUFFORCE, &kCatcherRoom, sizeof kCatcherRoom);  // else the default
  return bind_to_all(catcher_.get());
}

// Once set up, the rings take over before the wait for them ends, so that the daemon
// starts serving with the start's work all done; but for the catcher's close, which waits
// for the kernel: here, in the background.
void PacketIo::set_up_rings(const RingGeometry& geometry) {
  std::string error = open_rings(geometry);
  if (error.empty()) error = hand_over();
  const bool ready = error.empty();
  if (ready) take_over();
  rings_bound_.set_value(std::move(error));
  if (ready) catcher_.reset();
}

// The rings are set up side by side, as each setup waits for the kernel a while; they
// join the fanout group one after another, the first making it.
std::string PacketIo::open_rings(const RingGeometry& geometry) {
  std::vector<std::string> errors(rings_.size());
  {
    std::vector<std::jthread> openers;
    for (unsigned i = 0; i < rings_.size(); ++i)
      openers.emplace_back([&, i] { errors[i] = rings_[i]->set_up(geometry); });
  }
  for (const std::string& error : errors)
    if (!error.empty()) return error;
  unsigned group = 0;
  std::string error;
  for (unsigned i = 0; i < rings_.size() && error.empty() && rings_.size() > 1; ++i)
    group = join_fanout(rings_[i]->fd(), group, error);
  return error;
}

// The rings, all in their group, pass the protocol's frames from now on, and the catcher
// none: only a frame that the kernel takes in during these few calls reaches both (an
// unchanged repeat, which the module takes as a refresh).
std::string PacketIo::hand_over() {
  for (const auto& ring : rings_)
    if (std::string error = set_filter(ring->fd(), protocol_filter()); !error.empty()) return error;
  return set_filter(catcher_.get(), no_frames());
}

// What the catcher still holds is handed on before the rings' frames, so that the frames
// of a neighbour stay in order.
void PacketIo::take_over() {
  wait_for_intake();
  catcher_stop_.raise();
  catcher_thread_.join();
  if (!stop_.raised()) take_all_caught();
  tpacket_stats figures{};
  socklen_t size = sizeof figures;
  if (getsockopt(catcher_.get(), SOL_PACKET, PACKET_STATISTICS, &figures, &size) == 0) count_drops(figures.tp_drops);
  start_receiving();
}

// And a frame that the kernel was handing to the catcher as its filter changed, which
// lands a moment later.
void PacketIo::take_all_caught() {
  pollfd landing{catcher_.get(), POLLIN, 0};
  do {
    while (take_caught() == kCaughtBatch) {
    }
  } while (poll(&landing, 1, kLandingMs) > 0);
}

// Whether the intake opened; false: the host stops first.
bool PacketIo::wait_for_intake() {
  pollfd fds[2] = {{intake_open_.fd(), POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
  while (!intake_open_.raised() && !stop_.raised())
    if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
  return intake_open_.raised() && !stop_.raised();
}

void PacketIo::catch_frames() {
  if (!wait_for_intake()) return;
  pollfd fds[3] = {{catcher_.get(), POLLIN, 0}, {catcher_stop_.fd(), POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
  while (!catcher_stop_.raised() && !stop_.raised()) {
    if (take_caught() == kCaughtBatch) continue;
    if (poll(fds, 3, -1) < 0 && errno != EINTR) return;
  }
}

template <typename EachFrame>
auto PacketIo::deliver_batch(Tally& tally, EachFrame&& each_frame) {
  ModuleContext context;
  HeldTick tick;
  ulong delivered = 0;
  auto result = [&] {
    host::FrameBatch batch;
    return each_frame([this, &delivered](const RingFrame& frame) { delivered += deliver(frame); });
  }();
  tally.received.fetch_add(delivered, std::memory_order_relaxed);
  return result;
}

// Up to a batch of the frames the catcher holds, handed on as the rings' threads hand on
// a block; how many were taken off.
unsigned PacketIo::take_caught() {
  std::array<unsigned char, kLongestFrame> buffer;
  return deliver_batch(caught_, [&](auto&& deliver_one) {
    unsigned taken = 0;
    for (; taken < kCaughtBatch; ++taken) {
      sockaddr_ll from{};
      socklen_t size = sizeof from;
      const ssize_t n = recvfrom(catcher_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &size);
      if (n < 0) break;
      deliver_one(RingFrame{std::span<const unsigned char>(buffer.data(), static_cast<size_t>(n)), &from});
    }
    return taken;
  });
}

void PacketIo::start_receiving() {
  for (unsigned i = 0; i < rings_.size(); ++i)
    threads_.emplace_back([this, i] {
      run_as_receive_thread(i);
      receive_loop(*rings_[i], tallies_[i]);
    });
}

// Each receive thread closes its own ring as it ends, so the waits of the closes overlap,
// and go on while the caller does other things until stop.
void PacketIo::begin_stop() { stop_.raise(); }

// The sender is closed while the rings close.
void PacketIo::stop() {
  stop_.raise();
  sender_.reset();  // and with it every all-multicast membership
  finish_start();
  catcher_stop_.raise();
  if (catcher_thread_.joinable()) catcher_thread_.join();
  for (auto& t : threads_) t.join();
  threads_.clear();
  rings_.clear();
  catcher_.reset();
}

// A block at a time; the records stay still for one block, so that interface changes
// wait at most that long, and its frames are one batch of deliveries. The kernel drops
// frames only while every block of the ring is ours, so its count, read after each block
// handed back and once more at the end, misses none.
void PacketIo::receive_loop(PacketRing& ring, Tally& tally) {
  while (ring.wait_block(stop_)) {
    deliver_batch(tally, [&ring](auto&& deliver_one) { return ring.take_block(deliver_one); });
    count_losses(ring.take_losses());
  }
  count_losses(ring.take_losses());
  ring.close();
}

// Checked again here, as the filter did; the frame is cut to its 802.3 length, as the
// LLC receive path does, so padding never reaches the module. It is lent where it lies
// (the ring's block, ours until handed back, or the catcher's buffer), as the module
// reads it only during the call and writes none of its bytes. Returns whether the frame
// was handed on.
bool PacketIo::deliver(const RingFrame& frame) {
  check_unprivileged_input("a frame");
  const std::span<const unsigned char> bytes = frame.bytes;
  if (frame.from->sll_pkttype == PACKET_OUTGOING || bytes.size() < ETH_HLEN ||
      bytes.size() > kLongestFrame)
    return drop();
  const unsigned payload = length_field(bytes);
  if (payload > 1500 || ETH_HLEN + payload > bytes.size()) return drop();
  Interface* itf = instance().interfaces.by_index(frame.from->sll_ifindex);
  if (!itf) return drop();
  sk_buff skb{};
  skb.head = const_cast<unsigned char*>(bytes.data());
  skb.data = skb.head;
  skb.tail = skb.end = skb.head + ETH_HLEN + payload;
  skb.len = ETH_HLEN + payload;
  skb.lent = true;
  skb.dev = &itf->dev;
  skb.protocol = htons(ETH_P_802_2);
  skb_pull(&skb, ETH_HLEN);
  skb.network_header = skb.data;
  host::deliver_frame(&skb, &itf->dev);
  return true;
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
