#include "linux_host/frame_filter.h"

#include <linux/if_packet.h>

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
constexpr std::array<sock_filter, 14> kProgram = {{
    load_word(SKF_AD_OFF + SKF_AD_PKTTYPE),                     // 0
    BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PACKET_OUTGOING, 11, 0),  // 1: own copy
    load_word(0),                                               // 2
    unless_equal(0x01000CCC, 9),                                // 3
    load_half(4),                                               // 4
    unless_equal(0xCCCC, 7),                                    // 5
    load_half(12),                                              // 6
    BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, 1500, 5, 0),            // 7: a type, not a length
    load_word(14),                                              // 8
    unless_equal(0xAAAA0300, 3),                                // 9
    load_word(18),                                              // 10
    unless_equal(0x000C2000, 1),                                // 11
    BPF_STMT(BPF_RET | BPF_K, kLongestFrame),                   // 12: pass
    BPF_STMT(BPF_RET | BPF_K, 0),                               // 13: drop
}};

}  // namespace

const std::array<sock_filter, 14>& protocol_filter() { return kProgram; }

}  // namespace linux_host
