#include "raw_link.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "linux_host/frame_filter.h"
#include "support/packet_batches.h"

namespace rawlink {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "frame_tool: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

int interface_index(const char* name) {
  const unsigned index = if_nametoindex(name);
  if (index == 0) die(std::string("no interface ") + name);
  return static_cast<int>(index);
}

// A socket bound to one interface with protocol 0: it sends there and takes nothing in.
int sending_socket(int ifindex) {
  const int fd = socket(AF_PACKET, SOCK_RAW, 0);
  if (fd < 0) die("packet socket");
  sockaddr_ll addr{};
  addr.sll_family = AF_PACKET;
  addr.sll_ifindex = ifindex;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("bind");
  return fd;
}

}  // namespace

void send(const char* iface, const Frame& frame, long count) {
  const int fd = sending_socket(interface_index(iface));
  for (long i = 0; i < count; ++i)
    if (::send(fd, frame.data(), frame.size(), 0) != static_cast<ssize_t>(frame.size())) die("send");
  close(fd);
}

void send_spread(const char* iface, const std::vector<Frame>& frames, double seconds) {
  const int fd = sending_socket(interface_index(iface));
  const auto start = Clock::now();
  for (size_t i = 0; i < frames.size(); ++i) {
    std::this_thread::sleep_until(start + std::chrono::duration<double>(seconds * double(i) / double(frames.size())));
    if (::send(fd, frames[i].data(), frames[i].size(), 0) != static_cast<ssize_t>(frames[i].size())) die("send");
  }
  close(fd);
}

long flood(const char* iface, const std::vector<Frame>& per_sender, double seconds) {
  std::vector<std::vector<Frame>> lists;
  for (const Frame& frame : per_sender) lists.push_back({frame});
  return flood_rotating(iface, lists, seconds);
}

long flood_rotating(const char* iface, const std::vector<std::vector<Frame>>& per_sender, double seconds) {
  const int ifindex = interface_index(iface);
  std::atomic<long> total{0};
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> threads;
  for (const std::vector<Frame>& frames : per_sender) {
    threads.emplace_back([&, ifindex] {
      const int fd = sending_socket(ifindex);
      const long sent = packetbatch::send_until(fd, frames, until);
      total += sent;
      close(fd);
    });
  }
  for (auto& t : threads) t.join();
  return total.load();
}

// The daemon's socket set-up and receive loop (same filter, buffer and batch size) on one
// thread, and nothing else.
long count(const char* iface, double seconds) {
  const int fd = socket(AF_PACKET, SOCK_RAW, 0);
  if (fd < 0) die("packet socket");
  const auto& program = linux_host::protocol_filter();
  sock_fprog fprog{static_cast<unsigned short>(program.size()), const_cast<sock_filter*>(program.data())};
  if (setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &fprog, sizeof fprog) != 0) die("filter");
  const int buffer = 4 * 1024 * 1024;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
  sockaddr_ll addr{};
  addr.sll_family = AF_PACKET;
  addr.sll_protocol = htons(ETH_P_ALL);
  addr.sll_ifindex = interface_index(iface);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("bind");
  const long frames = packetbatch::count_for(fd, seconds);
  close(fd);
  return frames;
}

}  // namespace rawlink
