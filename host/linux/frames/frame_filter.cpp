#include "linux_host/frame_filter.h"

#include <linux/if_packet.h>

#include <array>

namespace linux_host {

namespace {

constexpr sock_filter load_word(unsigned offset) { return BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset); }
constexpr sock_filter load_half(unsigned offset) { return BPF_STMT(BPF_LD | BPF_H | BPF_ABS, offset); }
// Goes on with the next instruction when the accumulator equals `value`, else skips
// `to_drop` instructions.
constexpr sock_filter unless_equal(unsigned value, unsigned char to_drop) {
  return BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, to_drop);
}

// A jump's offset counts the instructions skipped; every failed test lands on the drop.
constexpr std::array kProgram = std::to_array<sock_filter>({
    load_word(SKF_AD_OFF + SKF_AD_PKTTYPE),                     // 0
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PACKET_OUTGOING, 16, 0),  // 1: own copy
    load_word(SKF_AD_OFF + SKF_AD_VLAN_TAG_PRESENT),            // 2
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 3, 0),               // 3: untagged
    load_word(SKF_AD_OFF + SKF_AD_VLAN_TAG),                    // 4
    BPF_STMT(BPF_ALU | BPF_AND | BPF_K, 0x0FFF),                // 5: the VLAN ID
    unless_equal(0, 11),                                        // 6
    load_word(0),                                               // 7
    unless_equal(0x01000CCC, 9),                                // 8
    load_half(4),                                               // 9
    unless_equal(0xCCCC, 7),                                    // 10
    load_half(12),                                              // 11
    BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, 1500, 5, 0),            // 12: a type, not a length
    load_word(14),                                              // 13
    unless_equal(0xAAAA0300, 3),                                // 14
    load_word(18),                                              // 15
    unless_equal(0x000C2000, 1),                                // 16
    BPF_STMT(BPF_RET | BPF_K, kLongestFrame),                   // 17: pass
    BPF_STMT(BPF_RET | BPF_K, 0),                               // 18: drop
});
static_assert(kProgram.size() == 19);

}  // namespace

std::span<const sock_filter> protocol_filter() { return kProgram; }

}  // namespace linux_host
