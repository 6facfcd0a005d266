#include "packet_ring.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "linux_host/frame_filter.h"

namespace linux_host {

namespace {

std::string failure(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

template <typename Value>
bool set_option(int fd, int level, int name, const Value& value) {
  return setsockopt(fd, level, name, &value, sizeof value) == 0;
}

// Frames are placed in a block back to back; the frame size only tells the kernel how
// many to expect at most.
tpacket_req3 ring_request(const RingGeometry& g) {
  tpacket_req3 req{};
  req.tp_block_size = g.block_size;
  req.tp_block_nr = g.block_count;
  req.tp_frame_size = TPACKET_ALIGNMENT << 7;
  req.tp_frame_nr = g.block_size / req.tp_frame_size * g.block_count;
  req.tp_retire_blk_tov = g.retire_ms;
  return req;
}

// Where the kernel puts a frame's bytes in its slot (after the frame header and the
// sender's address, aligned for the network header), and the slot of a frame of `bytes`.
constexpr unsigned kFrameOffset = TPACKET_ALIGN(TPACKET3_HDRLEN + 16) - ETH_HLEN;
constexpr unsigned slot_of(unsigned bytes) { return TPACKET_ALIGN(kFrameOffset + bytes); }

// Blocks that `frames` frames of `bytes` each fill.
unsigned blocks_for(unsigned frames, unsigned bytes, unsigned block_size) {
  const unsigned per_block = (block_size - TPACKET_ALIGN(sizeof(tpacket_block_desc))) / slot_of(bytes);
  return (frames + per_block - 1) / per_block;
}

// What the rings are sized for. Advertisements are taken as up to 512 bytes (this
// system's are about 180 with its own texts); longer ones make a shorter burst fit.
constexpr unsigned kStallMs = 1000;
constexpr unsigned kShortestIntervalMs = 1000;
constexpr unsigned kAdvertisementBytes = 512;
constexpr unsigned kFloodFrames = 2000;  // 2 ms at 1 M frames a second
constexpr unsigned kFloodBytes = 128;

}  // namespace

// While the thread does not run, the timer hands over at most one block per retire
// period (plus the one it started in) and the rest fill up; one more is the block the
// thread may still hold.
RingGeometry RingGeometry::for_neighbours(unsigned neighbours) {
  RingGeometry g;
  const unsigned frames = neighbours * (1 + kStallMs / kShortestIntervalMs);
  const unsigned timed = (kStallMs + g.retire_ms - 1) / g.retire_ms + 1;
  g.block_count = std::max(timed + blocks_for(frames, kAdvertisementBytes, g.block_size),
                           blocks_for(kFloodFrames, kFloodBytes, g.block_size)) + 1;
  return g;
}

RingMapping::RingMapping(RingMapping&& other) noexcept
    : address_(std::exchange(other.address_, nullptr)), length_(std::exchange(other.length_, 0)) {}

RingMapping& RingMapping::operator=(RingMapping&& other) noexcept {
  if (this != &other) {
    reset();
    address_ = std::exchange(other.address_, nullptr);
    length_ = std::exchange(other.length_, 0);
  }
  return *this;
}

void RingMapping::reset() {
  if (address_) munmap(address_, length_);
  address_ = nullptr;
  length_ = 0;
}

std::string set_filter(int fd, std::span<const sock_filter> program) {
  const sock_fprog fprog{static_cast<unsigned short>(program.size()), const_cast<sock_filter*>(program.data())};
  if (!set_option(fd, SOL_SOCKET, SO_ATTACH_FILTER, fprog)) return failure("packet filter");
  return {};
}

std::span<const sock_filter> no_frames() {
  static constexpr sock_filter kNone[] = {BPF_STMT(BPF_RET | BPF_K, 0)};
  return kNone;
}

// The filter is in place before the socket is bound, so no other frame is ever queued.
std::string open_filtered(FileDescriptor& sock, std::span<const sock_filter> program) {
  sock.reset(socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0));
  if (!sock) return failure("packet socket");
  if (std::string error = set_filter(sock.get(), program); !error.empty()) return error;
  set_option(sock.get(), SOL_PACKET, PACKET_IGNORE_OUTGOING, 1);  // the filter checks too
  return {};
}

std::string bind_to_all(int fd) {
  sockaddr_ll addr{};
  addr.sll_family = AF_PACKET;
  addr.sll_protocol = htons(ETH_P_ALL);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return failure("packet bind");
  return {};
}

// Frames of one neighbour come in on one CPU, so sharing by CPU keeps them in order and
// each ring is written by the CPUs that took the frames in. A full ring passes frames on
// to the next one rather than dropping them.
unsigned join_fanout(int fd, unsigned group, std::string& error) {
  unsigned flags = PACKET_FANOUT_CPU | PACKET_FANOUT_FLAG_ROLLOVER;
  if (group == 0) flags |= PACKET_FANOUT_FLAG_UNIQUEID;
  const int option = static_cast<int>(group | flags << 16);
  if (!set_option(fd, SOL_PACKET, PACKET_FANOUT, option)) {
    error = failure("packet fanout");
    return 0;
  }
  if (group != 0) return group;
  int joined = 0;
  socklen_t size = sizeof joined;
  if (getsockopt(fd, SOL_PACKET, PACKET_FANOUT, &joined, &size) != 0) {
    error = failure("packet fanout");
    return 0;
  }
  return static_cast<unsigned>(joined) & 0xFFFF;
}

std::string PacketRing::create() {
  next_block_ = 0;
  return open_filtered(socket_, no_frames());
}

std::string PacketRing::set_up(const RingGeometry& geometry) {
  geometry_ = geometry;
  const int fd = socket_.get();
  if (!set_option(fd, SOL_PACKET, PACKET_VERSION, TPACKET_V3)) return failure("packet ring version");
  const tpacket_req3 req = ring_request(geometry_);
  if (!set_option(fd, SOL_PACKET, PACKET_RX_RING, req)) return failure("packet ring");
  const size_t length = size_t{req.tp_block_size} * req.tp_block_nr;
  void* at = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (at == MAP_FAILED) return failure("packet ring mapping");
  ring_ = RingMapping(at, length);
  return bind_to_all(fd);
}

bool PacketRing::wait_block(const StopSignal& stop) {
  pollfd fds[2] = {{socket_.get(), POLLIN | POLLERR, 0}, {stop.fd(), POLLIN, 0}};
  for (;;) {
    if (stop.raised()) return false;
    if (__atomic_load_n(&current()->hdr.bh1.block_status, __ATOMIC_ACQUIRE) & TP_STATUS_USER)
      return true;
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return false;
    if (fds[1].revents) return false;
  }
}

// The count of times the ring froze is no count of frames: the frames it lost while frozen
// are among the drops.
PacketRing::Losses PacketRing::take_losses() {
  tpacket_stats_v3 figures{};
  socklen_t size = sizeof figures;
  if (getsockopt(socket_.get(), SOL_PACKET, PACKET_STATISTICS, &figures, &size) != 0) return {};
  return {figures.tp_drops, figures.tp_freeze_q_cnt};
}

void PacketRing::close() {
  ring_.reset();
  socket_.reset();
}

tpacket_block_desc* PacketRing::current() const {
  return reinterpret_cast<tpacket_block_desc*>(ring_.data() + size_t{next_block_} * geometry_.block_size);
}

RingFrame PacketRing::frame_at(std::span<const unsigned char> block, size_t offset) {
  if (offset + sizeof(tpacket3_hdr) > block.size()) return {};
  const auto* header = reinterpret_cast<const tpacket3_hdr*>(block.data() + offset);
  const size_t from_at = offset + TPACKET_ALIGN(sizeof(tpacket3_hdr));
  const size_t mac = offset + header->tp_mac;
  if (from_at + sizeof(sockaddr_ll) > block.size() || mac + header->tp_snaplen > block.size()) return {};
  return {block.subspan(mac, header->tp_snaplen),
          reinterpret_cast<const sockaddr_ll*>(block.data() + from_at)};
}

}  // namespace linux_host
