// The classic BPF program of the receive socket: it passes only frames of the protocol,
// and none of the host's own outgoing copies.
#pragma once

#include <linux/filter.h>

#include <array>

namespace linux_host {

// Frames passed are cut to this many bytes: an 802.3 header and the longest payload its
// length field can announce.
inline constexpr unsigned kLongestFrame = 14 + 1500;

// Accepted: destination 01:00:0C:CC:CC:CC, an 802.3 length field of at most 1500, then
// the LLC and SNAP header AA AA 03 00 00 0C 20 00; not a frame the host sent.
const std::array<sock_filter, 14>& protocol_filter();

}  // namespace linux_host
