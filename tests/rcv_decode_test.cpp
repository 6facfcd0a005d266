// The TLV decoders, each with a good value, a boundary value and one that does not fit its
// room. Every TLV is handed over in a block of exactly its size, and bytes that are no
// sound TLV are passed by.
#include <gtest/gtest.h>

#include <functional>

#include "rcv_support.h"
#include "support/case_label.h"

namespace tavtest {
namespace {

std::string text_of(const uchar* p) { return reinterpret_cast<const char*>(p); }

class DecoderTest : public RcvTest {
 protected:
  void SetUp() override {
    RcvTest::SetUp();
    entry_ = static_cast<tav_cache_type*>(kzalloc(sizeof(tav_cache_type), GFP_ATOMIC));
    entry_->duplex = 1;
    entry_->capabilities = 0x10;
  }
  void TearDown() override {
    tav_delete_cache_entry(entry_);
    RcvTest::TearDown();
  }
  void decode(const Bytes& item, boolean new_entry = 1) {
    const ExactBytes exact(item);
    const ushort code = static_cast<ushort>((item[0] << 8) | item[1]);
    ASSERT_LT(code, TAV_DECODE_FUNC_COUNT);
    ASSERT_NE(tav_decode_func[code], nullptr);
    tav_decode_func[code](exact.span(), entry_, new_entry);
  }
  tav_cache_type* entry_ = nullptr;
};

struct DecodeCase {
  std::string name;
  Bytes item;
  std::function<void(const tav_cache_type&)> check;
};

std::vector<DecodeCase> decode_cases() {
  const Bytes hello_head = {0x00, 0x00, 0x0C, 0x01, 0x12};  // OUI, protocol identifier
  return {
      {"DeviceId", tlv(DeviceID, "switch-7"),
       [](const auto& e) {
         EXPECT_EQ(text_of(e.entry_name), "switch-7");
         EXPECT_EQ(e.entry_name_len, 8);
       }},
      {"DeviceIdEmpty", tlv(DeviceID, ""),
       [](const auto& e) {
         ASSERT_NE(e.entry_name, nullptr);
         EXPECT_EQ(e.entry_name_len, 0);
       }},
      {"DeviceId300", tlv(DeviceID, std::string(300, 'd')),
       [](const auto& e) { EXPECT_EQ(text_of(e.entry_name), std::string(300, 'd')); }},
      {"PortId", tlv(PortID, "Gi0/1"),
       [](const auto& e) {
         EXPECT_EQ(text_of(e.port_id), "Gi0/1");
         EXPECT_EQ(e.port_id_len, 5);
       }},
      {"PortId29", tlv(PortID, std::string(29, 'p')), [](const auto& e) { EXPECT_EQ(e.port_id_len, 29); }},
      {"PortId40", tlv(PortID, std::string(40, 'p')),
       [](const auto& e) {
         EXPECT_EQ(text_of(e.port_id), std::string(29, 'p'));
         EXPECT_EQ(e.port_id_len, 29);
       }},
      {"Capabilities", tlv(Capabilities, be32(0x80000029)),
       [](const auto& e) { EXPECT_EQ(e.capabilities, 0x80000029u); }},
      {"CapabilitiesShort", tlv(Capabilities, Bytes{0, 0, 1}),
       [](const auto& e) { EXPECT_EQ(e.capabilities, 0x10u); }},
      {"CapabilitiesEmpty", tlv(Capabilities, Bytes{}), [](const auto& e) { EXPECT_EQ(e.capabilities, 0x10u); }},
      {"CapabilitiesLong", tlv(Capabilities, Bytes{0, 0, 0, 2, 9, 9}),
       [](const auto& e) { EXPECT_EQ(e.capabilities, 2u); }},
      {"Version", tlv(Version, "OS 1.0\nbuild 2"),
       [](const auto& e) { EXPECT_EQ(text_of(e.version), "OS 1.0\nbuild 2"); }},
      {"VersionEmpty", tlv(Version, ""), [](const auto& e) { EXPECT_EQ(text_of(e.version), ""); }},
      {"Platform", tlv(Platform, "MODEL-A"), [](const auto& e) { EXPECT_EQ(text_of(e.platform), "MODEL-A"); }},
      {"Platform39", tlv(Platform, std::string(39, 'x')),
       [](const auto& e) { EXPECT_EQ(text_of(e.platform), std::string(39, 'x')); }},
      {"Platform50", tlv(Platform, std::string(50, 'x')),
       [](const auto& e) { EXPECT_EQ(text_of(e.platform), std::string(39, 'x')); }},
      {"Hello27", tlv(TAV_PROTOCOL_HELLO_TYPE, concat({hello_head, Bytes(27, 0xAB)})),
       [](const auto& e) {
         ASSERT_NE(e.ph_list, nullptr);
         const auto& h = e.ph_list->proto_hello;
         EXPECT_EQ(Bytes(h.oui, h.oui + 3), (Bytes{0, 0, 0x0C}));
         EXPECT_EQ(Bytes(h.protocolId, h.protocolId + 2), (Bytes{0x01, 0x12}));
         EXPECT_EQ(h.payload_len, 27);
         EXPECT_EQ(h.payload[26], 0xAB);
       }},
      {"Hello28", tlv(TAV_PROTOCOL_HELLO_TYPE, concat({hello_head, Bytes(28, 0xAB)})),
       [](const auto& e) { EXPECT_EQ(e.ph_list, nullptr); }},
      {"HelloEmptyPayload", tlv(TAV_PROTOCOL_HELLO_TYPE, hello_head),
       [](const auto& e) {
         ASSERT_NE(e.ph_list, nullptr);
         EXPECT_EQ(e.ph_list->proto_hello.payload_len, 0);
       }},
      {"HelloNoProtocolId", tlv(TAV_PROTOCOL_HELLO_TYPE, Bytes{0, 0, 0x0C, 0x01}),
       [](const auto& e) { EXPECT_EQ(e.ph_list, nullptr); }},
      {"Domain", tlv(TAV_GRM_MGMT_DOMAIN_TYPE, "lab"),
       [](const auto& e) {
         EXPECT_STREQ(e.grm_mgmt_domain, "lab");
         EXPECT_EQ(e.grm_mgmt_domain_length, 3);
         EXPECT_EQ(e.received_grm_mgmt_domain, 1);
       }},
      {"Domain40", tlv(TAV_GRM_MGMT_DOMAIN_TYPE, std::string(40, 'm')),
       [](const auto& e) {
         EXPECT_EQ(std::string(e.grm_mgmt_domain), std::string(32, 'm'));
         EXPECT_EQ(e.grm_mgmt_domain_length, 32);
       }},
      {"NativeVlan", tlv(TAV_NATIVE_VLAN_TYPE, Bytes{0x00, 0x64}), [](const auto& e) { EXPECT_EQ(e.native_vlan, 100); }},
      {"NativeVlanMax", tlv(TAV_NATIVE_VLAN_TYPE, Bytes{0xFF, 0xFF}),
       [](const auto& e) { EXPECT_EQ(e.native_vlan, 0xFFFF); }},
      {"NativeVlanLength7", tlv(TAV_NATIVE_VLAN_TYPE, Bytes{0x00, 0x64, 0x00}),
       [](const auto& e) { EXPECT_EQ(e.native_vlan, 0); }},
      {"NativeVlanLength5", tlv(TAV_NATIVE_VLAN_TYPE, Bytes{0x64}), [](const auto& e) { EXPECT_EQ(e.native_vlan, 0); }},
      {"DuplexFull", tlv(TAV_DUPLEX_TYPE, Bytes{0x01}), [](const auto& e) { EXPECT_EQ(e.duplex, 3); }},
      {"DuplexFullOtherBits", tlv(TAV_DUPLEX_TYPE, Bytes{0xFF}), [](const auto& e) { EXPECT_EQ(e.duplex, 3); }},
      {"DuplexHalf", tlv(TAV_DUPLEX_TYPE, Bytes{0x00}), [](const auto& e) { EXPECT_EQ(e.duplex, 2); }},
      {"DuplexHalfOtherBits", tlv(TAV_DUPLEX_TYPE, Bytes{0xFE}), [](const auto& e) { EXPECT_EQ(e.duplex, 2); }},
      {"DuplexLength6", tlv(TAV_DUPLEX_TYPE, Bytes{0x01, 0x01}), [](const auto& e) { EXPECT_EQ(e.duplex, 1); }},
      {"DuplexEmpty", tlv(TAV_DUPLEX_TYPE, Bytes{}), [](const auto& e) { EXPECT_EQ(e.duplex, 1); }},
  };
}

class Decoders : public DecoderTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(Decoders, StoreWhatTheirFieldHolds) {
  decode(GetParam().item);
  GetParam().check(*entry_);
  EXPECT_EQ(tavtraffic[TRAFFIC_INVALID_PACKET], 0u);
  EXPECT_TRUE(sim::take_log().empty());
}

INSTANTIATE_TEST_SUITE_P(Tlvs, Decoders, ::testing::ValuesIn(decode_cases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(DecoderTest, KnownEntryKeepsItsName) {
  decode(tlv(DeviceID, "first"));
  decode(tlv(DeviceID, "other"), 0);
  EXPECT_EQ(text_of(entry_->entry_name), "first");
  decode(tlv(DeviceID, "second"), 1);  // a later TLV of the same new advertisement
  EXPECT_EQ(text_of(entry_->entry_name), "second");
}

TEST_F(DecoderTest, ShorterPortIdEndsAtItsOwnLength) {
  decode(tlv(PortID, std::string(29, 'a')));
  decode(tlv(PortID, std::string(24, 'b')));
  EXPECT_EQ(entry_->port_id_len, 24);
  EXPECT_EQ(entry_->port_id[24], '\0');
  EXPECT_EQ(entry_->port_id[25], 'a');
}

TEST_F(DecoderTest, UnchangedVersionAllocatesNothing) {
  decode(tlv(Version, "OS 1.0"));
  const uchar* block = entry_->version;
  const long made = sim::allocations_made();
  decode(tlv(Version, "OS 1.0"), 0);
  EXPECT_EQ(sim::allocations_made(), made);
  decode(tlv(Version, "OS 2.0"), 0);  // same length: the block is reused
  EXPECT_EQ(sim::allocations_made(), made);
  EXPECT_EQ(entry_->version, block);
  EXPECT_EQ(text_of(entry_->version), "OS 2.0");
  decode(tlv(Version, "OS 10.0"), 0);
  EXPECT_EQ(text_of(entry_->version), "OS 10.0");
}

TEST_F(DecoderTest, VersionWithNulBytesIsStoredAgainWithoutOverread) {
  const Bytes with_nul = {'O', 'S', 0, 'x', 'y', 0};
  decode(tlv(Version, with_nul));
  decode(tlv(Version, with_nul), 0);  // stored length 2 differs from 6: stored anew
  EXPECT_EQ(Bytes(entry_->version, entry_->version + 7), concat({with_nul, Bytes{0}}));
  decode(tlv(Version, "OS"), 0);  // now equal by the stored text's length
  decode(tlv(Version, Bytes{'A', 0}), 0);
  EXPECT_EQ(text_of(entry_->version), "A");
}

TEST_F(DecoderTest, ProtocolHellosListTheLastFirst) {
  decode(tlv(TAV_PROTOCOL_HELLO_TYPE, Bytes{0, 0, 0x0C, 0x00, 0x0A}));
  decode(tlv(TAV_PROTOCOL_HELLO_TYPE, Bytes{0, 0, 0x0C, 0x00, 0x0B, 1, 2}));
  ASSERT_NE(entry_->ph_list, nullptr);
  EXPECT_EQ(entry_->ph_list->proto_hello.protocolId[1], 0x0B);
  EXPECT_EQ(entry_->ph_list->proto_hello.payload_len, 2);
  ASSERT_NE(entry_->ph_list->next, nullptr);
  EXPECT_EQ(entry_->ph_list->next->proto_hello.protocolId[1], 0x0A);
  EXPECT_EQ(entry_->ph_list->next->next, nullptr);
}

// Bytes handed to the table that are no sound TLV: each decoder leaves the entry alone.
struct UnsoundCase {
  std::string name;
  Bytes bytes;
};

class DecoderUnsound : public DecoderTest, public ::testing::WithParamInterface<UnsoundCase> {};

TEST_P(DecoderUnsound, ChangesNothing) {
  const Bytes& bytes = GetParam().bytes;
  for (int code = 1; code < TAV_DECODE_FUNC_COUNT; ++code) {
    if (!tav_decode_func[code]) continue;
    Bytes item = bytes;
    item[1] = static_cast<uchar>(code);
    const ExactBytes exact(item);
    tav_decode_func[code](exact.span(), entry_, 1);
  }
  EXPECT_EQ(entry_->entry_name, nullptr);
  EXPECT_EQ(entry_->port_id_len, 0);
  EXPECT_EQ(entry_->version, nullptr);
  EXPECT_EQ(entry_->platform_len, 0);
  EXPECT_EQ(entry_->received_grm_mgmt_domain, 0);
  EXPECT_EQ(entry_->ph_list, nullptr);
  EXPECT_EQ(entry_->addr, nullptr);
  EXPECT_EQ(entry_->capabilities, 0x10u);
  EXPECT_EQ(entry_->duplex, 1);
}

INSTANTIATE_TEST_SUITE_P(Bytes, DecoderUnsound,
                         ::testing::Values(UnsoundCase{"LengthPastTheBytes", {0, 0, 0, 12, 'a', 'b', 'c', 'd'}},
                                           UnsoundCase{"LengthUnderTheHead", {0, 0, 0, 3, 'a', 'b'}},
                                           UnsoundCase{"LengthZero", {0, 0, 0, 0, 'a', 'b'}},
                                           UnsoundCase{"ShorterThanAHead", {0, 0, 0}}),
                         [](const auto& info) { return info.param.name; });

TEST_F(DecoderTest, BytesPastTheTlvAreNotRead) {
  const Bytes item = concat({tlv(Platform, "MODEL-A"), tlv(Version, "after")});
  const ExactBytes exact(item);
  tav_decode_func[Platform](exact.span(), entry_, 1);
  EXPECT_EQ(text_of(entry_->platform), "MODEL-A");
  EXPECT_EQ(entry_->platform_len, 7);
}

struct NoMemoryCase {
  Bytes item;
  const char* function;
};

class DecoderNoMemory : public DecoderTest, public ::testing::WithParamInterface<NoMemoryCase> {};

TEST_P(DecoderNoMemory, CountsLogsAndLeavesTheFieldEmpty) {
  tav_dev_debug = 1;
  sim::take_log();
  sim::fail_alloc_after(0);
  decode(GetParam().item);
  sim::clear_faults();
  tav_dev_debug = 0;
  EXPECT_EQ(tavtraffic[TRAFFIC_NO_MEMORY], 1u);
  const auto log = sim::take_log();
  EXPECT_NE(std::find(log.begin(), log.end(), "<3> *ERROR* %No memory available\n"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), std::string(GetParam().function) + ": %%No memory available\n"),
            log.end());
  EXPECT_EQ(entry_->entry_name, nullptr);
  EXPECT_EQ(entry_->version, nullptr);
  EXPECT_EQ(entry_->ph_list, nullptr);
  EXPECT_EQ(entry_->addr, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Allocating, DecoderNoMemory,
    ::testing::Values(NoMemoryCase{tlv(DeviceID, "R1"), "tav_handle_device_info"},
                      NoMemoryCase{tlv(Version, "1.0"), "tav_handle_version_info"},
                      NoMemoryCase{tlv(TAV_PROTOCOL_HELLO_TYPE, Bytes{0, 0, 0x0C, 0, 1}), "tav_handle_protocol_hello"},
                      NoMemoryCase{tlv(Address, ip_address_value(10, 0, 0, 1)), "tav_handle_address_info"}),
    [](const auto& info) { return tavtest::case_label(info.param.function, info.index); });

}  // namespace
}  // namespace tavtest
