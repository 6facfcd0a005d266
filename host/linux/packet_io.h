// Frames on AF_PACKET sockets: one socket that sends the module's frames and holds the
// all-multicast memberships, one filtered receive socket read in batches by receive
// threads of their own, which hand each frame to the receive hook.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fd.h"
#include "host/skbuff.h"
#include "interfaces.h"

struct sockaddr_ll;

namespace linux_host {

class PacketIo {
 public:
  std::string start(unsigned receive_threads);
  void stop();

  // Sends the frame (802.3 header on) on its interface and frees it.
  int transmit(sk_buff* skb);
  // Counts all-multicast users of the interface; the first joins, the last leaves. Rtnl held.
  void set_allmulti(Interface& itf, int inc);

  ulong received() const { return received_.load(); }
  ulong dropped() const { return dropped_.load(); }
  ulong sent() const { return sent_.load(); }
  ulong send_errors() const { return send_errors_.load(); }

 private:
  std::string open_receiver();
  void receive_loop();
  bool wait_readable();
  void deliver(sk_buff* skb, const sockaddr_ll& from, unsigned length);
  void drop(sk_buff* skb);

  FileDescriptor sender_;
  FileDescriptor receiver_;
  StopSignal stop_;
  std::vector<std::thread> threads_;
  std::atomic<ulong> received_{0};
  std::atomic<ulong> dropped_{0};
  std::atomic<ulong> sent_{0};
  std::atomic<ulong> send_errors_{0};
};

}  // namespace linux_host
