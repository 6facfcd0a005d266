// The Address TLV: families, rejected and skipped sub-fields, the packed list, and TLVs
// that are too short for what they announce.
#include <gtest/gtest.h>

#include "rcv_support.h"

namespace tavtest {
namespace {

Bytes ip_sub(Bytes address, uchar proto_len = 1) {
  const Bytes head = {0x01, proto_len, 0xCC, 0x00, static_cast<uchar>(address.size())};
  return concat({head, address});
}
Bytes clns_sub(size_t n) {
  return concat({Bytes{0x01, 0x01, 0x81, 0x00, static_cast<uchar>(n)}, Bytes(n, 0x49)});
}
Bytes snap_sub(ushort ethertype, Bytes address, uchar proto_len = 8) {
  const Bytes head = {0x02, proto_len, 0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, static_cast<uchar>(ethertype >> 8),
                      static_cast<uchar>(ethertype), 0x00, static_cast<uchar>(address.size())};
  return concat({head, address});
}
Bytes address_tlv(uint count, const Bytes& subfields) { return tlv(Address, concat({be32(count), subfields})); }

const Bytes kPrevious = {0x01, 0x04, 10, 9, 9, 9};  // the list the entry had before

struct AddrCase {
  std::string name;
  Bytes item;
  std::optional<Bytes> records;  // none: the previous list stays
  ulong num_addr = 0;
  ulong invalid = 0;
  std::vector<std::string> log = {};
  ulong no_memory = 0;
};

std::vector<AddrCase> addr_cases() {
  const Bytes ip1 = ip_sub({192, 0, 2, 17});
  const Bytes ip2 = ip_sub({192, 0, 2, 18});
  const Bytes decnet = snap_sub(0x6003, {0x04, 0x11});
  const Bytes apple = snap_sub(0x809B, {0x00, 0x2A, 0x07});
  const Bytes ipx = snap_sub(0x8137, Bytes(10, 0x5A));
  return {
      {"OwnAddress", address_tlv(1, ip1), Bytes{0x01, 0x04, 192, 0, 2, 17}, 1},
      {"CountZero", address_tlv(0, ip1), Bytes{}, 0},
      {"CountAboveWhatFits", address_tlv(3, concat({ip1, ip2})),
       Bytes{0x01, 0x04, 192, 0, 2, 17, 0x01, 0x04, 192, 0, 2, 18}, 2},
      {"CountBelowWhatFollows", address_tlv(1, concat({ip1, ip2})), Bytes{0x01, 0x04, 192, 0, 2, 17}, 1},
      // A count larger than the TLV can hold is bounded by it; a negative one is refused.
      {"HugeCount", address_tlv(0x7FFFFFFF, ip1), Bytes{0x01, 0x04, 192, 0, 2, 17}, 1},
      {"NegativeCountIsNoMemory", address_tlv(0xFFFFFFFF, ip1), std::nullopt, 0, 0,
       {"<3> *ERROR* %No memory available\n"}, 1},
      {"Clns21", address_tlv(1, clns_sub(21)), concat({Bytes{0x08, 0x15}, Bytes(21, 0x49)}), 1},
      {"Clns3", address_tlv(1, clns_sub(3)), Bytes{0x08, 0x03, 0x49, 0x49, 0x49}, 1},
      {"Clns2", address_tlv(2, concat({clns_sub(2), ip1})), Bytes{0x01, 0x04, 192, 0, 2, 17}, 1, 1,
       {"<7>TAV-EV: Invalid CLNS address length (2)\n"}},
      {"Clns22", address_tlv(2, concat({clns_sub(22), ip1})), Bytes{0x01, 0x04, 192, 0, 2, 17}, 1, 1,
       {"<7>TAV-EV: Invalid CLNS address length (22)\n"}},
      {"Decnet", address_tlv(1, decnet), Bytes{0x02, 0x02, 0x04, 0x11}, 1},
      {"AppleTalk", address_tlv(1, apple), Bytes{0x07, 0x03, 0x00, 0x2A, 0x07}, 1},
      {"Ipx", address_tlv(1, ipx), concat({Bytes{0x0E, 0x0A}, Bytes(10, 0x5A)}), 1},
      {"MixedPacked", address_tlv(3, concat({ip1, decnet, apple})),
       Bytes{0x01, 0x04, 192, 0, 2, 17, 0x02, 0x02, 0x04, 0x11, 0x07, 0x03, 0x00, 0x2A, 0x07}, 3},
      // A 16-byte address in an IP sub-field: the next sub-field is looked for 9 bytes on.
      {"IpLength16", address_tlv(2, concat({Bytes{0x01, 0x01, 0xCC, 0x00, 0x10, 1, 2, 3, 4}, ip2})),
       Bytes{0x01, 0x04, 192, 0, 2, 18}, 1, 1, {"<7>TAV-EV: Invalid IP address length (16)\n"}},
      {"IpProtocolLength2", address_tlv(2, concat({ip_sub({1, 2, 3, 4}, 2), ip2})),
       Bytes{0x01, 0x04, 192, 0, 2, 18}, 1, 1, {"<7>TAV-EV: Invalid NLPID length (2)\n"}},
      {"DecnetLength3", address_tlv(1, snap_sub(0x6003, {1, 2, 3})), Bytes{}, 0, 1,
       {"<7>TAV-EV: Invalid DECnet address length (3)\n"}},
      {"AppleLength2", address_tlv(1, snap_sub(0x809B, {1, 2})), Bytes{}, 0, 1,
       {"<7>TAV-EV: Invalid Appletalk address length (2)\n"}},
      {"IpxLength4", address_tlv(1, snap_sub(0x8137, {1, 2, 3, 4})), Bytes{}, 0, 1,
       {"<7>TAV-EV: Invalid Novell address length (4)\n"}},
      {"SnapProtocolLength7", address_tlv(1, snap_sub(0x809B, {1, 2, 3}, 7)), Bytes{}, 0, 1,
       {"<7>TAV-EV: Invalid 802.2 length (7)\n"}},
      {"UnknownNlpidSkipped", address_tlv(2, concat({Bytes{0x01, 0x01, 0x8E, 0x00, 0x02, 7, 7}, ip1})),
       Bytes{0x01, 0x04, 192, 0, 2, 17}, 1, 1, {"<7>TAV-EV: Invalid NLPID (142)\n"}},
      {"VinesSkipped", address_tlv(2, concat({snap_sub(0x80C4, {1, 2, 3, 4, 5, 6}), ip1})),
       Bytes{0x01, 0x04, 192, 0, 2, 17}, 1, 1, {"<7>TAV-EV: Invalid protocol type (32964)\n"}},
      {"ProtocolType3StopsAndKeepsTheOldList", address_tlv(2, concat({ip1, Bytes{0x03, 0x01, 0xCC, 0, 0}})),
       std::nullopt},
      // What the TLV's bytes cannot hold ends the decoding there.
      {"AddressRunsPastTlv", address_tlv(2, concat({ip1, Bytes{0x01, 0x01, 0xCC, 0x00, 0x04, 10, 0}})),
       Bytes{0x01, 0x04, 192, 0, 2, 17}, 1, 1},
      {"ClnsRunsPastTlv", address_tlv(1, Bytes{0x01, 0x01, 0x81, 0x00, 0x14, 0x49, 0x49}), Bytes{}, 0, 1},
      {"NlpidHeadCut", address_tlv(2, concat({ip1, Bytes{0x01, 0x01, 0xCC}})), Bytes{0x01, 0x04, 192, 0, 2, 17},
       1, 1},
      {"SnapHeadCut", address_tlv(1, Bytes{0x02, 0x08, 0xAA, 0xAA, 0x03, 0, 0, 0, 0x60, 0x03}), Bytes{}, 0, 1},
      {"SkipLengthPastTlv", address_tlv(2, Bytes{0x01, 0x01, 0x8E, 0xFF, 0xFF, 1}), Bytes{}, 0, 1,
       {"<7>TAV-EV: Invalid NLPID (142)\n"}},
      {"CountCut", tlv(Address, Bytes{0, 0}), std::nullopt, 0, 1},
      {"NoCount", tlv(Address, Bytes{}), std::nullopt, 0, 1},
  };
}

class AddressTlv : public RcvTest, public ::testing::WithParamInterface<AddrCase> {
 protected:
  void SetUp() override {
    RcvTest::SetUp();
    entry_ = static_cast<tav_cache_type*>(kzalloc(sizeof(tav_cache_type), GFP_ATOMIC));
    decode(address_tlv(1, ip_sub({10, 9, 9, 9})));
    common_.tav_event_debug = 1;
    for (auto& c : tavtraffic) c.store(0);
  }
  void TearDown() override {
    tav_delete_cache_entry(entry_);
    RcvTest::TearDown();
  }
  void decode(const Bytes& item) {
    const ExactBytes exact(item);
    tav_decode_func[Address](exact.span(), entry_, 0);
  }
  Bytes records() const {
    const uchar* p = tav_addr_data(entry_->addr);
    const uchar* q = p;
    for (ulong i = 0; i < entry_->addr->num_addr; ++i) q += 2 + q[1];
    return Bytes(p, q);
  }
  tav_cache_type* entry_ = nullptr;
};

TEST_P(AddressTlv, BuildsThePackedList) {
  const AddrCase& c = GetParam();
  decode(c.item);
  ASSERT_NE(entry_->addr, nullptr);
  if (c.records) {
    EXPECT_EQ(entry_->addr->num_addr, c.num_addr);
    EXPECT_EQ(records(), *c.records);
  } else {
    EXPECT_EQ(records(), kPrevious);
  }
  EXPECT_EQ(tavtraffic[TRAFFIC_INVALID_PACKET], c.invalid);
  EXPECT_EQ(tavtraffic[TRAFFIC_NO_MEMORY], c.no_memory);
  EXPECT_EQ(sim::take_log(), c.log);
}

INSTANTIATE_TEST_SUITE_P(Families, AddressTlv, ::testing::ValuesIn(addr_cases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(RcvTest, AdvertisementWithoutAddressTlvKeepsTheList) {
  deliver(advertisement("R1", "p"));
  deliver(frame(pdu(1, 180, concat({tlv(DeviceID, "R1"), tlv(PortID, "p")}))));
  const tav_cache_type* e = find("R1", "p");
  ASSERT_NE(e->addr, nullptr);
  EXPECT_EQ(e->addr->num_addr, 1u);
}

}  // namespace
}  // namespace tavtest
