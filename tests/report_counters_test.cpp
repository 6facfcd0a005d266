// Which counter each sent and received frame moves, as the traffic report shows them.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "host/sim.h"
#include "report_texts.h"
#include "support/tav_frames.h"
#include "tav.h"
#include "tav_nt.h"

namespace reporttest {
namespace {

using tavtest::Bytes;
using tavtest::concat;
using tavtest::tlv;
using Counters = std::array<ulong, TRAFFIC_MAX>;

Counters counters() {
  Counters out{};
  for (int i = 0; i < TRAFFIC_MAX; i++) out[i] = tavtraffic[i].load();
  return out;
}
Counters with(std::initializer_list<std::pair<tav_traffic_index, ulong>> moved) {
  Counters out{};
  for (const auto& [index, value] : moved) out[index] = value;
  return out;
}

std::string traffic_text() {
  const sim::ReadResult r = sim::read_file("/proc/net/tav/traffic", 0, 4096);
  sim::read_file("/proc/net/tav/traffic", r.data.size(), 4096);  // the end of file
  return r.data;
}

class CounterRules : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::reset();
    tav_dev_debug = 0;
    sim::add_interface({.name = "eth0", .ipv4 = "192.0.2.1"});
    ASSERT_EQ(init_module(), 0);
    ASSERT_GT(sim::write_file("/proc/sys/net/tav/tav_tlv_platform", "PLAT-LOCAL"), 0);
    ASSERT_GT(sim::write_file("/proc/sys/net/tav/tav_global_run", "1"), 0);
  }
  void TearDown() override {
    sim::clear_faults();
    cleanup_module();
    EXPECT_EQ(sim::allocations_outstanding(), 0);
  }
  static void clear_counters() {
    ASSERT_GT(sim::write_file("/proc/net/tav/ctl_cmd", "9"), 0);
    ASSERT_EQ(traffic_text(), kTrafficZero);
  }
};

TEST_F(CounterRules, OneAdvertisementSentCountsOutputOnTotalAndVersionOne) {
  EXPECT_EQ(sim::take_sent().size(), 1u) << "switching on sends at once";
  EXPECT_EQ(counters(), with({{TRAFFIC_OUTPUT, 1}, {TRAFFIC_V1_OUTPUT, 1}}));
  const std::string text = traffic_text();
  EXPECT_NE(text.find("\n\tTotal packets Output: 1, Input: 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n\tTAV version 1 advertisements Output: 1, Input: 0\n"), std::string::npos);
  EXPECT_NE(text.find("\n\tTAV version 2 advertisements Output: 0, Input: 0\n"), std::string::npos);
}

Bytes good_tlvs() {
  return concat({tlv(DeviceID, "SW-CORE-1"), tlv(PortID, "Ethernet0/3"), tlv(Platform, "PLAT-A1")});
}

struct FrameCase {
  const char* name;
  std::function<Bytes()> frame;
  Counters moved;
  long fail_alloc_after = -1;
};

const FrameCase kFrames[] = {
    {"accepted version 1", [] { return tavtest::frame(tavtest::pdu(1, 180, good_tlvs())); },
     with({{TRAFFIC_INPUT, 1}, {TRAFFIC_V1_INPUT, 1}})},
    {"accepted version 2", [] { return tavtest::frame(tavtest::pdu(2, 180, good_tlvs())); },
     with({{TRAFFIC_INPUT, 1}, {TRAFFIC_V2_INPUT, 1}})},
    {"not a TAV frame",
     [] {
       return tavtest::frame(tavtest::pdu(1, 180, good_tlvs()), {2, 0, 0, 0, 0, 0x99},
                             {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x0C, 0x20, 0x01});
     },
     with({})},
    {"shorter than the header", [] { return tavtest::frame(Bytes{1, 180}); },
     with({{TRAFFIC_HDR_SYNTAX, 1}})},
    {"version 3", [] { return tavtest::frame(tavtest::pdu(3, 180, good_tlvs())); },
     with({{TRAFFIC_HDR_SYNTAX, 1}})},
    {"bad checksum", [] { return tavtest::frame(tavtest::pdu(1, 180, good_tlvs(), 0x1234)); },
     with({{TRAFFIC_CHKSUM_ERR, 1}})},
    {"TLV of length 0",
     [] { return tavtest::frame(tavtest::pdu(1, 180, concat({good_tlvs(), tlv(Version, {}, 0)}))); },
     with({{TRAFFIC_INVALID_PACKET, 1}})},
    {"TLV longer than the frame",
     [] { return tavtest::frame(tavtest::pdu(1, 180, concat({good_tlvs(), tlv(Version, {'x'}, 9)}))); },
     with({{TRAFFIC_INVALID_PACKET, 1}})},
    {"no device id", [] { return tavtest::frame(tavtest::pdu(1, 180, tlv(PortID, "Gi0/1"))); },
     with({{TRAFFIC_INVALID_PACKET, 1}})},
    {"rejected address sub-field, frame accepted",
     [] {
       const Bytes bad_ip = concat({tavtest::be32(1), Bytes{0x01, 0x01, 0xCC, 0x00, 0x10}, Bytes(16, 1)});
       return tavtest::frame(tavtest::pdu(1, 180, concat({good_tlvs(), tlv(Address, bad_ip)})));
     },
     with({{TRAFFIC_INPUT, 1}, {TRAFFIC_V1_INPUT, 1}, {TRAFFIC_INVALID_PACKET, 1}})},
    {"no memory for the new entry", [] { return tavtest::frame(tavtest::pdu(1, 180, good_tlvs())); },
     with({{TRAFFIC_NO_MEMORY, 1}}), 0},
};

TEST_F(CounterRules, EachReceivedFrameMovesItsCounters) {
  for (const auto& c : kFrames) {
    SCOPED_TRACE(c.name);
    ASSERT_GT(sim::write_file("/proc/net/tav/ctl_cmd", "8"), 0);  // clear the table
    clear_counters();
    if (c.fail_alloc_after >= 0) sim::fail_alloc_after(c.fail_alloc_after);
    EXPECT_TRUE(sim::receive("eth0", c.frame()));
    sim::clear_faults();
    EXPECT_EQ(counters(), c.moved);
  }
}

TEST_F(CounterRules, NeverMovingCountersStayZero) {
  for (int round = 0; round < 3; round++) {
    for (const auto& c : kFrames) sim::receive("eth0", c.frame());
    sim::advance_ms(60000);
  }
  EXPECT_EQ(tavtraffic[TRAFFIC_ENCAPS_FAILED].load(), 0u);
  EXPECT_EQ(tavtraffic[TRAFFIC_FRAGMENTED].load(), 0u);
  EXPECT_EQ(tavtraffic[TRAFFIC_V2_OUTPUT].load(), 0u);
  const std::string text = traffic_text();
  EXPECT_NE(text.find(", Encaps failed: 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find(", Fragmented: 0\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace reporttest
