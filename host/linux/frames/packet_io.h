// Frames on AF_PACKET sockets: one socket that sends the module's frames and holds the
// all-multicast memberships, and one filtered receive ring per receive thread, the rings
// sharing the load as one fanout group. A thread hands the frames of a whole block of its
// ring to the receive hook before it looks at the interface records change again.
// A ring takes the kernel a while to set up, so frames are taken in from the moment the
// intake opens by a plain socket (the catcher), which hands over to the rings once they
// are all ready.
#pragma once

#include <array>
#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fd.h"
#include "host/skbuff.h"
#include "linux_host/defaults.h"
#include "interfaces.h"
#include "packet_ring.h"

namespace linux_host {

class PacketIo {
 public:
  // The sockets, which hold the frames that arrive from now on.
  std::string start(unsigned receive_threads, const RingGeometry& ring);
  // Frames are read from now on; until then they wait in the sockets. The rings are set
  // up in the background from now on: until they are, the catcher takes the frames in.
  void open_intake();
  // Waits until the rings take the frames in, or their set-up failed (what went wrong).
  std::string wait_rings();
  // Waits for the rest of the set-up, the catcher's close, which waits for the kernel.
  void finish_start();
  // Stops the receive threads and closes every socket, the closes running side by side:
  // each one waits for the kernel's receive path to let go of the socket.
  void stop();
  // Lets the receive threads stop and close their rings, without waiting for them:
  // nothing is received from then on; the sender still sends until stop.
  void begin_stop();

  // Sends the frame (802.3 header on) on its interface and frees it.
  int transmit(sk_buff* skb);
  // Counts all-multicast users of the interface; the first joins, the last leaves. Rtnl held.
  void set_allmulti(Interface& itf, int inc);

  ulong received() const;
  ulong dropped() const { return dropped_.load(); }
  ulong ring_freezes() const { return ring_freezes_.load(); }
  ulong sent() const { return sent_.load(); }
  ulong send_errors() const { return send_errors_.load(); }

 private:
  std::string open_catcher();
  void set_up_rings(const RingGeometry& geometry);
  std::string open_rings(const RingGeometry& geometry);
  std::string hand_over();
  void take_over();
  bool wait_for_intake();
  void catch_frames();
  unsigned take_caught();
  void take_all_caught();
  void start_receiving();
  // The frames one receive thread handed on, on a cache line of its own, so that the
  // threads never write a line another one writes; added up when read.
  struct alignas(64) Tally {
    std::atomic<ulong> received{0};
  };
  static constexpr unsigned kMostThreads = kMostReceiveThreads;

  void receive_loop(PacketRing& ring, Tally& tally);
  // Calls each_frame(deliver_one) once, as one batch of deliveries with the records held
  // still, and adds the frames handed on to `tally`; returns what each_frame returns.
  template <typename EachFrame>
  auto deliver_batch(Tally& tally, EachFrame&& each_frame);
  bool deliver(const RingFrame& frame);
  void count_drops(ulong n) { dropped_.fetch_add(n, std::memory_order_relaxed); }
  void count_losses(const PacketRing::Losses& l) {
    count_drops(l.drops);
    ring_freezes_.fetch_add(l.freezes, std::memory_order_relaxed);
  }
  bool drop() {
    count_drops(1);
    return false;
  }

  FileDescriptor sender_;
  std::vector<std::unique_ptr<PacketRing>> rings_;
  StopSignal stop_;
  std::vector<std::thread> threads_;
  FileDescriptor catcher_;
  StopSignal catcher_stop_;
  StopSignal intake_open_;
  std::thread catcher_thread_;
  RingGeometry geometry_{};
  std::thread setup_;
  std::promise<std::string> rings_bound_;
  std::future<std::string> rings_ready_;
  std::string rings_error_;
  std::array<Tally, kMostThreads> tallies_{};
  Tally caught_;
  std::atomic<ulong> dropped_{0};
  std::atomic<ulong> ring_freezes_{0};
  std::atomic<ulong> sent_{0};
  std::atomic<ulong> send_errors_{0};
};

}  // namespace linux_host
