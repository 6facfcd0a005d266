// The classic BPF program of the receive socket: it passes only frames of the protocol,
// and none of the host's own outgoing copies.
#pragma once

#include <linux/filter.h>

#include <span>

namespace linux_host {

// Frames passed are cut to this many bytes: an 802.3 header and the longest payload its
// length field can announce.
inline constexpr unsigned kLongestFrame = 14 + 1500;

// Accepted: destination 01:00:0C:CC:CC:CC, an 802.3 length field of at most 1500, then
// the LLC and SNAP header AA AA 03 00 00 0C 20 00; not a frame the host sent, and not one
// tagged for a VLAN (a socket bound to every interface sees those on the parent interface
// too, with the tag taken off; they belong to the VLAN's interface). Priority-tagged
// frames (VLAN 0) count as untagged, as the kernel takes them.
std::span<const sock_filter> protocol_filter();

}  // namespace linux_host
