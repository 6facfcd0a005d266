// The references of the receive benchmark: minimal receivers of the protocol's frames on
// one interface, with the daemon's filter and nothing else, counting what they take in.
//   ring_receiver ring IFACE SECONDS      one TPACKET_V3 ring (16 MiB), one thread, reading
//                                         every byte of each frame as a parser would
//   ring_receiver recvmmsg IFACE SECONDS  one socket read by recvmmsg in batches of 32
//   ring_receiver idle IFACE KIB          a ring of KIB KiB, waiting until SIGTERM
// Prints "FRAMES CPU_NS": frames taken in and the user and system time the process spent.
#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "linux_host/frame_filter.h"
#include "support/packet_batches.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const char* what) {
  std::perror(what);
  std::exit(1);
}

int filtered_socket() {
  const int fd = socket(AF_PACKET, SOCK_RAW, 0);
  if (fd < 0) die("socket");
  const auto program = linux_host::protocol_filter();
  sock_fprog fprog{static_cast<unsigned short>(program.size()), const_cast<sock_filter*>(program.data())};
  if (setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &fprog, sizeof fprog) != 0) die("filter");
  return fd;
}

void bind_to(int fd, const char* iface) {
  sockaddr_ll addr{};
  addr.sll_family = AF_PACKET;
  addr.sll_protocol = htons(ETH_P_ALL);
  addr.sll_ifindex = static_cast<int>(if_nametoindex(iface));
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) die("bind");
}

long cpu_ns() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto ns = [](const timeval& t) { return t.tv_sec * 1000000000L + t.tv_usec * 1000L; };
  return ns(ru.ru_utime) + ns(ru.ru_stime);
}

constexpr unsigned kBlockSize = 1 << 20;
constexpr unsigned kBlocks = 16;

unsigned char* map_ring(int fd, unsigned block_size, unsigned blocks) {
  const int version = TPACKET_V3;
  if (setsockopt(fd, SOL_PACKET, PACKET_VERSION, &version, sizeof version) != 0) die("version");
  tpacket_req3 req{};
  req.tp_block_size = block_size;
  req.tp_block_nr = blocks;
  req.tp_frame_size = 2048;
  req.tp_frame_nr = block_size / 2048 * blocks;
  req.tp_retire_blk_tov = 10;
  if (setsockopt(fd, SOL_PACKET, PACKET_RX_RING, &req, sizeof req) != 0) die("ring");
  void* at = mmap(nullptr, size_t{block_size} * blocks, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (at == MAP_FAILED) die("mmap");
  return static_cast<unsigned char*>(at);
}

// Reads each frame of the block through, so that the reference pays for the bytes it takes
// in, as the daemon does.
unsigned read_block(const tpacket_block_desc* desc, long& frames) {
  unsigned sum = 0;
  const auto* at = reinterpret_cast<const unsigned char*>(desc) + desc->hdr.bh1.offset_to_first_pkt;
  for (unsigned i = 0; i < desc->hdr.bh1.num_pkts; ++i) {
    const auto* hdr = reinterpret_cast<const tpacket3_hdr*>(at);
    const unsigned char* bytes = at + hdr->tp_mac;
    for (unsigned b = 0; b < hdr->tp_snaplen; ++b) sum += bytes[b];
    ++frames;
    at += hdr->tp_next_offset;
  }
  return sum;
}

long run_ring(const char* iface, double seconds) {
  const int fd = filtered_socket();
  unsigned char* ring = map_ring(fd, kBlockSize, kBlocks);
  bind_to(fd, iface);
  long frames = 0;
  unsigned block = 0;
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < until) {
    auto* desc = reinterpret_cast<tpacket_block_desc*>(ring + size_t{block} * kBlockSize);
    if ((__atomic_load_n(&desc->hdr.bh1.block_status, __ATOMIC_ACQUIRE) & TP_STATUS_USER) == 0) {
      pollfd p{fd, POLLIN | POLLERR, 0};
      poll(&p, 1, 50);
      continue;
    }
    static volatile unsigned sink;
    sink = sink + read_block(desc, frames);
    __atomic_store_n(&desc->hdr.bh1.block_status, TP_STATUS_KERNEL, __ATOMIC_RELEASE);
    block = (block + 1) % kBlocks;
  }
  return frames;
}

long run_recvmmsg(const char* iface, double seconds) {
  const int fd = filtered_socket();
  const int buffer = 4 * 1024 * 1024;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
  bind_to(fd, iface);
  return packetbatch::count_for(fd, seconds);
}

void run_idle(const char* iface, unsigned kib) {
  const int fd = filtered_socket();
  map_ring(fd, 64 * 1024, std::max(1U, kib / 64));
  bind_to(fd, iface);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigprocmask(SIG_BLOCK, &set, nullptr);
  int signal = 0;
  sigwait(&set, &signal);
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  long frames = 0;
  if (mode == "ring" && argc == 4) {
    frames = run_ring(argv[2], std::atof(argv[3]));
  } else if (mode == "recvmmsg" && argc == 4) {
    frames = run_recvmmsg(argv[2], std::atof(argv[3]));
  } else if (mode == "idle" && argc == 4) {
    run_idle(argv[2], static_cast<unsigned>(std::atoi(argv[3])));
    return 0;
  } else {
    std::fprintf(stderr, "usage: ring_receiver ring|recvmmsg IFACE SECONDS | idle IFACE KIB\n");
    return 2;
  }
  std::printf("%ld %ld\n", frames, cpu_ns());
  return 0;
}
