// The batch loops of a packet socket, shared by the frame tool of the netns tests and the
// bench's flood senders and minimal receiver, so that all of them send and take in alike.
// Plain C library: kept apart from the module's headers, whose interface constants clash
// with the C library's.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <vector>

#include "linux_host/frame_filter.h"

namespace packetbatch {

using Frame = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

// Sends FRAMES round and round from FD, in batches of 64 (sendmmsg), until UNTIL; returns
// the frames sent.
inline long send_until(int fd, const std::vector<Frame>& frames, Clock::time_point until) {
  constexpr unsigned kBatch = 64;
  std::vector<iovec> iov(kBatch);
  std::vector<mmsghdr> msgs(kBatch);
  long sent = 0;
  size_t next = 0;
  while (Clock::now() < until) {
    for (unsigned i = 0; i < kBatch; ++i) {
      const Frame& f = frames[(next + i) % frames.size()];
      iov[i] = {const_cast<unsigned char*>(f.data()), f.size()};
      msgs[i] = {};
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
    }
    const int n = sendmmsg(fd, msgs.data(), kBatch, 0);
    if (n <= 0) continue;
    sent += n;
    next = (next + static_cast<size_t>(n)) % frames.size();
  }
  return sent;
}

// Takes frames in from FD for SECONDS as the daemon's plain socket does (recvmmsg in
// batches of 32, the longest frame each), and returns how many.
inline long count_for(int fd, double seconds) {
  constexpr unsigned kBatch = 32;
  std::vector<std::vector<unsigned char>> room(kBatch, std::vector<unsigned char>(linux_host::kLongestFrame));
  std::vector<iovec> iov(kBatch);
  std::vector<mmsghdr> msgs(kBatch);
  for (unsigned i = 0; i < kBatch; ++i) {
    iov[i] = {room[i].data(), room[i].size()};
    msgs[i].msg_hdr.msg_iov = &iov[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
  }
  long frames = 0;
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < until) {
    const int n = recvmmsg(fd, msgs.data(), kBatch, MSG_DONTWAIT, nullptr);
    if (n > 0) {
      frames += n;
      continue;
    }
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 50);
  }
  return frames;
}

}  // namespace packetbatch
