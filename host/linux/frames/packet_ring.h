// One receive socket with a TPACKET_V3 ring: the kernel writes the frames that pass the
// protocol's filter into blocks of memory shared with us and hands a block over when it
// is full or has waited long enough, so that a whole block is read without a system call.
// The sockets of one PacketIo share the load through a fanout group.
#pragma once

#include <linux/filter.h>
#include <linux/if_packet.h>

#include <cstddef>
#include <span>
#include <string>

#include "fd.h"

namespace linux_host {

struct RingGeometry {
  // A multiple of the page size. Under a flood the thread sleeps and wakes once a block:
  // halving the block costs about a fifth more CPU a frame, doubling it saves about an
  // eighth but maps nearly twice the memory for the second's stall below.
  unsigned block_size = 64 * 1024;
  unsigned block_count = 11;
  // How long a block with frames in it waits for more: at a trickle every block is handed
  // over after this time, however few frames it holds, so the ring's blocks times this
  // is what it holds in time.
  unsigned retire_ms = 250;

  // A ring that loses nothing while its thread does not run for a second, with
  // `neighbours` neighbours all advertising at the shortest interval (1 s) and a burst of
  // all their advertisements at once among them; and at least 2 ms of a flood of 1 M
  // small frames a second.
  static RingGeometry for_neighbours(unsigned neighbours);
};

// One frame of a block: its bytes (cut by the filter) and where it came from.
struct RingFrame {
  std::span<const unsigned char> bytes;
  const sockaddr_ll* from = nullptr;
};

// A mapping of the ring, unmapped on destruction.
class RingMapping {
 public:
  RingMapping() = default;
  RingMapping(void* address, size_t length) : address_(address), length_(length) {}
  RingMapping(RingMapping&& other) noexcept;
  RingMapping& operator=(RingMapping&& other) noexcept;
  RingMapping(const RingMapping&) = delete;
  RingMapping& operator=(const RingMapping&) = delete;
  ~RingMapping() { reset(); }

  unsigned char* data() const { return static_cast<unsigned char*>(address_); }
  explicit operator bool() const { return address_ != nullptr; }
  void reset();

 private:
  void* address_ = nullptr;
  size_t length_ = 0;
};

// A packet socket bound to no protocol yet, so that it takes nothing in; it passes the
// frames of `program` once bound. Without a ring it costs no wait for the kernel's receive
// path (a ring does: PacketRing::set_up). Needs CAP_NET_RAW.
std::string open_filtered(FileDescriptor& socket, std::span<const sock_filter> program);
// Binds it to every frame of every interface.
std::string bind_to_all(int fd);
// Its filter from now on (a frame in the kernel's hands at that moment may meet the old
// one).
std::string set_filter(int fd, std::span<const sock_filter> program);
// A filter that passes no frame.
std::span<const sock_filter> no_frames();

// The rings of one fanout group share the frames, each frame going to one of them: to the
// ring of the CPU that took it in, or, when that one is full, to the next one with room.
// Joins group `group`, or with 0 makes a new one; returns the group's id, or 0 and sets
// `error`.
unsigned join_fanout(int fd, unsigned group, std::string& error);

class PacketRing {
 public:
  // The socket, passing no frame; needs CAP_NET_RAW.
  std::string create();
  // Its ring, mapped, and the socket bound to every interface, still passing no frame
  // until it is given the protocol's filter. The kernel waits for its receive path to let
  // go of the socket first, which takes a while. An empty text, or what went wrong.
  std::string set_up(const RingGeometry& geometry);

  // Waits until a block is ours or the stop signal is raised; false on the stop (or on a
  // failure to wait).
  bool wait_block(const StopSignal& stop);
  // Calls visit(const RingFrame&) for every frame of the block now ours, hands the block
  // back to the kernel and goes on to the next one. False when the block is not ours yet.
  template <typename Visit>
  bool take_block(Visit&& visit);

  // The socket's figures since the last call; one read, as reading them resets both.
  struct Losses {
    unsigned long drops = 0;    // frames the kernel dropped for want of room in the ring
    unsigned long freezes = 0;  // times the ring froze because every block was ours
  };
  Losses take_losses();

  // Closes the socket and unmaps the ring.
  void close();
  int fd() const { return socket_.get(); }

 private:
  tpacket_block_desc* current() const;
  // The frame whose header is at `offset` in the block; no `from` when its header or
  // bytes would reach past the block.
  static RingFrame frame_at(std::span<const unsigned char> block, size_t offset);

  RingGeometry geometry_;
  FileDescriptor socket_;
  RingMapping ring_;
  unsigned next_block_ = 0;
};

template <typename Visit>
bool PacketRing::take_block(Visit&& visit) {
  tpacket_block_desc* block = current();
  if ((__atomic_load_n(&block->hdr.bh1.block_status, __ATOMIC_ACQUIRE) & TP_STATUS_USER) == 0)
    return false;
  const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(block),
                                             geometry_.block_size);
  size_t offset = block->hdr.bh1.offset_to_first_pkt;
  for (unsigned i = 0; i < block->hdr.bh1.num_pkts && offset < bytes.size(); ++i) {
    const RingFrame frame = frame_at(bytes, offset);
    if (!frame.from) break;
    visit(frame);
    const unsigned next = reinterpret_cast<const tpacket3_hdr*>(bytes.data() + offset)->tp_next_offset;
    if (next == 0) break;
    offset += next;
  }
  __atomic_store_n(&block->hdr.bh1.block_status, TP_STATUS_KERNEL, __ATOMIC_RELEASE);
  next_block_ = (next_block_ + 1) % geometry_.block_count;
  return true;
}

}  // namespace linux_host
