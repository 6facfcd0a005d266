// Packet intake: validation of what arrives, counting, lookup and the applied advertisement.
#include <gtest/gtest.h>

#include <optional>

#include "rcv_support.h"
#include "support/case_label.h"

namespace tavtest {
namespace {

const Bytes kDeviceTlv = tlv(DeviceID, "R1");

struct MalformedCase {
  std::string name;
  Bytes frame_bytes;                            // from the 802.3 header on
  std::optional<tav_traffic_index> counter;     // the one counter that moves, if any
  std::vector<std::string> log;                 // with event debug on
};

Bytes raw_frame(const Bytes& after_ethernet) {
  return concat({kMulticast, Bytes{2, 0, 0, 0, 0, 0x99}, Bytes{0, 0}, after_ethernet});
}

Bytes corrupted(Bytes bytes, size_t at) {
  bytes[at] ^= 0x40;
  return bytes;
}

std::vector<MalformedCase> malformed_cases() {
  const Bytes good = frame(pdu(1, 180, concat({kDeviceTlv, tlv(PortID, "p1")})));
  const std::string invalid_portion = "<7>TAV-EV: Invalid TLV portion\n";
  return {
      {"NotSnap", frame(pdu(1, 180, kDeviceTlv), {2, 0, 0, 0, 0, 0x99},
                        {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x0D, 0x20, 0x00}),
       std::nullopt, {}},
      {"OtherSnapType", frame(pdu(1, 180, kDeviceTlv), {2, 0, 0, 0, 0, 0x99},
                              {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x0C, 0x20, 0x01}),
       std::nullopt, {}},
      {"NothingAfterEthernet", raw_frame({}), std::nullopt, {}},
      {"ShorterThanSnap", raw_frame({0xAA, 0xAA, 0x03, 0x00, 0x00}), std::nullopt, {}},
      {"SnapOnly", raw_frame(kLlcSnap), TRAFFIC_HDR_SYNTAX,
       {"<7>TAV-EV: eth0 TAV packet len (0) less than min header len (4)\n"}},
      {"ThreeBytePdu", raw_frame(concat({kLlcSnap, Bytes{1, 180, 0}})), TRAFFIC_HDR_SYNTAX,
       {"<7>TAV-EV: eth0 TAV packet len (3) less than min header len (4)\n"}},
      {"Version0", frame(pdu(0, 180, kDeviceTlv)), TRAFFIC_HDR_SYNTAX,
       {"<7>TAV-EV: unknown advertisement version (0) in header\n"}},
      {"Version3", frame(pdu(3, 180, kDeviceTlv)), TRAFFIC_HDR_SYNTAX,
       {"<7>TAV-EV: unknown advertisement version (3) in header\n"}},
      {"CorruptTlvByte", corrupted(good, good.size() - 1), TRAFFIC_CHKSUM_ERR,
       {"<7>TAV-EV: Bad checksum in header, pak_len = 16\n"}},
      {"CorruptTtl", corrupted(good, 23), TRAFFIC_CHKSUM_ERR,
       {"<7>TAV-EV: Bad checksum in header, pak_len = 16\n"}},
      {"HeaderOnly", frame(pdu(1, 180, {})), TRAFFIC_INVALID_PACKET,
       {"<7>TAV-EV: Device ID information is missing in packet\n"}},
      {"NoDeviceId", frame(pdu(1, 180, tlv(PortID, "p1"))), TRAFFIC_INVALID_PACKET,
       {"<7>TAV-EV: Device ID information is missing in packet\n"}},
      {"ZeroFillAfterTlvs", frame(pdu(1, 180, concat({kDeviceTlv, Bytes(6, 0)}))), TRAFFIC_INVALID_PACKET,
       {"<7>TAV-EV: Received item (type : 0) with length of zero\n"}},
      {"ZeroLengthVersion", frame(pdu(1, 180, concat({kDeviceTlv, tlv(Version, {}, 0)}))),
       TRAFFIC_INVALID_PACKET, {"<7>TAV-EV: Received item (type : 5) with length of zero\n"}},
      {"LengthOne", frame(pdu(1, 180, concat({tlv(Platform, {}, 1), kDeviceTlv}))), TRAFFIC_INVALID_PACKET,
       {invalid_portion}},
      {"LengthThree", frame(pdu(1, 180, concat({kDeviceTlv, tlv(Capabilities, {}, 3), Bytes{0x10, 0x11}}))),
       TRAFFIC_INVALID_PACKET, {invalid_portion}},
      {"LengthPastPdu", frame(pdu(1, 180, concat({kDeviceTlv, tlv(Version, bytes_of("abc"), 8)}))),
       TRAFFIC_INVALID_PACKET, {invalid_portion}},
      {"MaximalLengthInShortPdu", frame(pdu(1, 180, tlv(DeviceID, bytes_of("R1"), 0xFFFF))),
       TRAFFIC_INVALID_PACKET, {invalid_portion}},
      {"HeadCutAfterTwoBytes", frame(pdu(1, 180, concat({kDeviceTlv, Bytes{0x00, 0x06}}))),
       TRAFFIC_INVALID_PACKET, {invalid_portion}},
      {"OddByteLeft", frame(pdu(1, 180, concat({kDeviceTlv, Bytes{0x00}}))), TRAFFIC_INVALID_PACKET,
       {invalid_portion}},
  };
}

class Malformed : public RcvTest, public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(Malformed, MovesOneCounterWritesItsLineAndLearnsNothing) {
  const MalformedCase& c = GetParam();
  common_.tav_event_debug = 1;
  const Counters before = counters();
  deliver(c.frame_bytes);
  Counters expected = before;
  if (c.counter) ++expected[*c.counter];
  EXPECT_EQ(counters(), expected);
  EXPECT_EQ(sim::take_log(), c.log);
  EXPECT_EQ(tav_cache_entries, 0);
}

INSTANTIATE_TEST_SUITE_P(Frames, Malformed, ::testing::ValuesIn(malformed_cases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(RcvTest, FailuresWriteNoEventLineWithoutTheFlag) {
  deliver(frame(pdu(3, 180, kDeviceTlv)));
  deliver(frame(pdu(1, 180, {})));
  EXPECT_TRUE(sim::take_log().empty());
  EXPECT_EQ(tavtraffic[TRAFFIC_HDR_SYNTAX], 1u);
  EXPECT_EQ(tavtraffic[TRAFFIC_INVALID_PACKET], 1u);
}

TEST_F(RcvTest, AdvertisementCreatesAnEntryWithEveryField) {
  deliver(advertisement("R1", "Gi0/1", 120), eth0_);
  ASSERT_EQ(tav_cache_entries, 1);
  const tav_cache_type* e = find("R1", "Gi0/1");
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(e->entry_name), "R1");
  EXPECT_STREQ(reinterpret_cast<const char*>(e->port_id), "Gi0/1");
  EXPECT_EQ(e->capabilities, 0x29u);
  EXPECT_STREQ(reinterpret_cast<const char*>(e->version), "ExampleOS 5.2\nBuild 41");
  EXPECT_STREQ(reinterpret_cast<const char*>(e->platform), "PLAT-A1");
  ASSERT_NE(e->addr, nullptr);
  EXPECT_EQ(e->addr->num_addr, 1u);
  EXPECT_EQ(e->dev, eth0_);
  EXPECT_EQ(e->duplex, 1);
  EXPECT_EQ(e->ad_version, 1);
  EXPECT_EQ(e->expiration_time, sim::now() + 120 * HZ);
  EXPECT_EQ(Bytes(e->xmit_mac, e->xmit_mac + 6), (Bytes{2, 0, 0, 0, 0, 0x99}));
  EXPECT_EQ(tavtraffic[TRAFFIC_INPUT], 1u);
  EXPECT_EQ(tavtraffic[TRAFFIC_V1_INPUT], 1u);
}

TEST_F(RcvTest, VersionTwoCountsAsVersionTwoInput) {
  deliver(advertisement("R1", "p", 180, {}, 2));
  EXPECT_EQ(tavtraffic[TRAFFIC_V2_INPUT], 1u);
  EXPECT_EQ(tavtraffic[TRAFFIC_V1_INPUT], 0u);
}

TEST_F(RcvTest, PacketLineTellsWhetherTheEntryWasKnown) {
  common_.tav_pkt_debug = 1;
  deliver(advertisement("R1", "p"));
  deliver(advertisement("R1", "p"));
  EXPECT_EQ(sim::take_log(),
            (std::vector<std::string>{
                "<7>TAV-PA: Packet received from R1 on interface eth0 **Entry NOT found in cache**\n",
                "<7>TAV-PA: Packet received from R1 on interface eth0 **Entry  found in cache**\n"}));
  EXPECT_EQ(tav_cache_entries, 1);
}

struct UnknownCodeCase {
  ushort code;
  bool logged;
};

class UnknownCodes : public RcvTest, public ::testing::WithParamInterface<UnknownCodeCase> {};

TEST_P(UnknownCodes, AreAcceptedAndNotDecoded) {
  common_.tav_event_debug = 1;
  const ushort code = GetParam().code;
  deliver(frame(pdu(1, 180, concat({tlv(code, "xyz"), kDeviceTlv}))));
  std::vector<std::string> expected;
  if (GetParam().logged) {
    char line[80];
    std::snprintf(line, sizeof line, "<7>TAV-EV: Unrecognized type (0x%x) seen in TLV\n", code);
    expected.push_back(line);
  }
  EXPECT_EQ(sim::take_log(), expected);
  EXPECT_EQ(tavtraffic[TRAFFIC_INPUT], 1u);
  EXPECT_EQ(tavtraffic[TRAFFIC_INVALID_PACKET], 0u);
  EXPECT_NE(find("R1", ""), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Codes, UnknownCodes,
                         ::testing::Values(UnknownCodeCase{0, true}, UnknownCodeCase{7, false},
                                           UnknownCodeCase{12, false}, UnknownCodeCase{23, false},
                                           UnknownCodeCase{24, true}, UnknownCodeCase{0xFFFF, true}),
    [](const auto& info) { return tavtest::case_label(std::to_string(info.param.code), info.index); });

TEST_F(RcvTest, LastDeviceIdTlvIsTheKey) {
  deliver(frame(pdu(1, 180, concat({tlv(DeviceID, "first"), tlv(PortID, "p"), tlv(DeviceID, "second")}))));
  EXPECT_EQ(find("first", ""), nullptr);
  ASSERT_NE(find("second", "p"), nullptr);
  EXPECT_EQ(tav_cache_entries, 1);
}

TEST_F(RcvTest, NoPortIdFindsTheEntryWhateverItsPort) {
  deliver(advertisement("R1", "Gi0/7"));
  deliver(frame(pdu(1, 180, concat({kDeviceTlv, tlv(Platform, "NEW")}))));
  EXPECT_EQ(tav_cache_entries, 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(find("R1", "Gi0/7")->platform), "NEW");
}

TEST_F(RcvTest, LongPortIdIsLookedUpByItsFirst29Bytes) {
  const std::string port40(40, 'P');
  deliver(advertisement("R1", port40));
  deliver(advertisement("R1", port40.substr(0, 29) + "different-tail"));
  EXPECT_EQ(tav_cache_entries, 1);
  EXPECT_EQ(find("R1", port40)->port_id_len, 29);
}

// One entry per neighbour also for names whose length does not fit in a byte.
TEST_F(RcvTest, DeviceIdOf300BytesIsFoundAgain) {
  const std::string id(300, 'D');
  deliver(advertisement(id, "p"));
  deliver(advertisement(id, "p"));
  deliver(advertisement(id.substr(0, 44), "p"));  // 300 mod 256: must not collide
  EXPECT_EQ(tav_cache_entries, 2);
  const tav_cache_type* e = find(id, "p");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->entry_name_len, 300);
}

TEST_F(RcvTest, OlderVersionIsIgnoredUntilTheEntryExpires) {
  deliver(advertisement("R1", "p", 30, {}, 2));
  const Bytes v1 = frame(pdu(1, 90, concat({kDeviceTlv, tlv(PortID, "p"), tlv(Platform, "OLD")})),
                         {2, 0, 0, 0, 0, 0x42});
  deliver(v1);
  tav_cache_type* e = find("R1", "p");
  EXPECT_EQ(e->ad_version, 2);
  EXPECT_STREQ(reinterpret_cast<const char*>(e->platform), "PLAT-A1");
  EXPECT_EQ(e->expiration_time, sim::now() + 30 * HZ);
  EXPECT_EQ(e->xmit_mac[5], 0x42);
  EXPECT_EQ(tavtraffic[TRAFFIC_INPUT], 2u);
  EXPECT_EQ(tavtraffic[TRAFFIC_V1_INPUT], 1u);

  sim::advance_ms(31 * 1000);  // expired, not yet aged: no ager is running here
  deliver(v1);
  EXPECT_EQ(e->ad_version, 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(e->platform), "OLD");
}

TEST_F(RcvTest, PerAdvertisementFieldsAreResetOnEachApply) {
  const Bytes extras = concat({tlv(TAV_PROTOCOL_HELLO_TYPE, Bytes{0, 0, 0x0C, 0x01, 0x12}),
                               tlv(TAV_GRM_MGMT_DOMAIN_TYPE, "dom"), tlv(TAV_NATIVE_VLAN_TYPE, Bytes{0, 100}),
                               tlv(TAV_DUPLEX_TYPE, Bytes{1})});
  deliver(advertisement("R1", "p", 180, extras));
  tav_cache_type* e = find("R1", "p");
  ASSERT_NE(e->ph_list, nullptr);
  EXPECT_EQ(e->native_vlan, 100);
  EXPECT_EQ(e->duplex, 3);
  EXPECT_EQ(e->received_grm_mgmt_domain, 1);
  deliver(advertisement("R1", "p"));
  EXPECT_EQ(e->ph_list, nullptr);
  EXPECT_EQ(e->native_vlan, 0);
  EXPECT_EQ(e->duplex, 1);
  EXPECT_EQ(e->received_grm_mgmt_domain, 0);
  EXPECT_STREQ(e->grm_mgmt_domain, "dom");
}

TEST_F(RcvTest, NoMemoryForANewEntryChangesNothingButTheCounter) {
  deliver(advertisement("R1", "p"), eth0_, 0);
  EXPECT_EQ(tav_cache_entries, 0);
  EXPECT_EQ(tavtraffic[TRAFFIC_NO_MEMORY], 1u);
  EXPECT_EQ(tavtraffic[TRAFFIC_INPUT], 0u);
  EXPECT_EQ(sim::take_log(), std::vector<std::string>{"<3> *ERROR* %No memory available\n"});
}

// Every allocation of a rich advertisement failing in turn: whatever fails, the table stays
// consistent and nothing leaks.
TEST_F(RcvTest, AnyFailedAllocationLeavesNoLeakAndAConsistentTable) {
  const Bytes extras = concat({tlv(TAV_PROTOCOL_HELLO_TYPE, Bytes{0, 0, 0x0C, 0x01, 0x12}),
                               tlv(TAV_PROTOCOL_HELLO_TYPE, Bytes{0, 0, 0x0C, 0x01, 0x13, 7})});
  const Bytes ad = advertisement("R1", "p", 180, extras);
  for (long n = 0; n < 8; ++n) {
    SCOPED_TRACE(n);
    deliver(ad, eth0_, n);
    deliver(ad, eth0_, n);  // and once more for the found entry
    EXPECT_LE(tav_cache_entries, 1);
    tav_clear_table();
    EXPECT_EQ(sim::allocations_outstanding(), baseline_);
  }
}

TEST_F(RcvTest, NewNeighboursGetTheNextNumberAndAPortKeepsItsNumberAcrossInterfaces) {
  tav_clear_table();
  deliver(advertisement("R1", "p1"), eth0_);
  deliver(advertisement("R2", "p1"), eth0_);
  deliver(advertisement("R2", "p1"), eth1_);
  EXPECT_EQ(find("R1", "p1")->device_number, 1u);
  EXPECT_EQ(find("R2", "p1", eth0_)->device_number, 2u);
  EXPECT_EQ(find("R2", "p1", eth1_)->device_number, 2u);
  EXPECT_EQ(common_.global_device_number.load(), 3u);
  EXPECT_EQ(tav_cache_entries, 3);
}

TEST_F(RcvTest, OddLengthPduIsCheckedWithTheOddByteRule) {
  // A 3-byte device ID makes the PDU odd; its last byte is 0x80 or more on purpose.
  deliver(frame(pdu(1, 180, tlv(DeviceID, Bytes{'R', '1', 0xF0}))));
  EXPECT_EQ(tavtraffic[TRAFFIC_INPUT], 1u);
  EXPECT_EQ(tav_cache_entries, 1);
}

}  // namespace
}  // namespace tavtest
