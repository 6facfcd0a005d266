// The checked view of a frame: what the frame check lets through and what it yields, each
// PDU in a block of exactly its size, so that any read past it is caught.
#include <gtest/gtest.h>

#include "rcv_support.h"
#include "tav_frame.h"

namespace tavtest {
namespace {

std::span<const uchar> header_off(std::span<const uchar> pdu) { return pdu.subspan(TAV_HDR_LEN); }

// The TLVs a checked frame yields, as bytes.
std::vector<Bytes> items_of(const tav_frame& frame) {
  std::vector<Bytes> out;
  for (tav_tlv item; tav_frame_next(frame, item);) {
    EXPECT_EQ(item.type(), (item.bytes()[0] << 8) | item.bytes()[1]);
    out.emplace_back(item.bytes().begin(), item.bytes().end());
  }
  return out;
}

using FrameTest = RcvTest;

TEST_F(FrameTest, YieldsEveryTlvInOrderAndTheLastDeviceAndPortIds) {
  const std::vector<Bytes> tlvs = {tlv(DeviceID, "first"), tlv(PortID, "Gi0/1"), tlv(0x7777, Bytes{}),
                                   tlv(DeviceID, "R1"),    tlv(Platform, "x"),   tlv(PortID, "Gi0/2")};
  Bytes all;
  for (const auto& t : tlvs) all.insert(all.end(), t.begin(), t.end());
  const ExactBytes pdu_bytes(pdu(2, 120, all));
  tav_frame frame;
  ASSERT_TRUE(tav_frame_check(pdu_bytes.span(), frame));
  EXPECT_EQ(frame.version(), 2);
  EXPECT_EQ(frame.ttl(), 120);
  EXPECT_EQ(frame.tlvs().data(), header_off(pdu_bytes.span()).data());
  EXPECT_EQ(frame.tlvs().size(), all.size());
  EXPECT_EQ(items_of(frame), tlvs);
  EXPECT_EQ(Bytes(frame.device_id().value().begin(), frame.device_id().value().end()), bytes_of("R1"));
  ASSERT_NE(frame.port_id(), nullptr);
  EXPECT_EQ(Bytes(frame.port_id()->value().begin(), frame.port_id()->value().end()), bytes_of("Gi0/2"));
  EXPECT_EQ(counters()[TRAFFIC_INVALID_PACKET], 0u);
}

TEST_F(FrameTest, WithoutAPortIdHasNone) {
  const ExactBytes pdu_bytes(pdu(1, 180, tlv(DeviceID, "R1")));
  tav_frame frame;
  ASSERT_TRUE(tav_frame_check(pdu_bytes.span(), frame));
  EXPECT_EQ(frame.port_id(), nullptr);
  EXPECT_EQ(items_of(frame).size(), 1u);
}

struct RefusedCase {
  std::string name;
  Bytes tlvs;
};

class FrameRefusedTest : public RcvTest, public ::testing::WithParamInterface<RefusedCase> {};

// A frame refused counts once as invalid and yields nothing, even when reused.
TEST_P(FrameRefusedTest, CountsInvalidAndYieldsNothing) {
  const ExactBytes good(pdu(1, 180, tlv(DeviceID, "R1")));
  tav_frame frame;
  ASSERT_TRUE(tav_frame_check(good.span(), frame));
  const ExactBytes pdu_bytes(pdu(1, 180, GetParam().tlvs));
  EXPECT_FALSE(tav_frame_check(pdu_bytes.span(), frame));
  EXPECT_EQ(counters()[TRAFFIC_INVALID_PACKET], 1u);
  EXPECT_TRUE(items_of(frame).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Frames, FrameRefusedTest,
    ::testing::Values(RefusedCase{"no_tlvs", {}},
                      RefusedCase{"no_device_id", tlv(PortID, "Gi0/1")},
                      RefusedCase{"zero_length", concat({tlv(DeviceID, "R1"), tlv(PortID, Bytes{}, 0)})},
                      RefusedCase{"shorter_than_its_head", concat({tlv(DeviceID, "R1"), tlv(PortID, Bytes{}, 3)})},
                      RefusedCase{"past_the_end", concat({tlv(DeviceID, "R1"), tlv(PortID, bytes_of("ab"), 7)})},
                      RefusedCase{"half_a_head_left", concat({tlv(DeviceID, "R1"), Bytes{0x00, 0x03}})}),
    [](const auto& info) { return info.param.name; });

// Wire numbers are read only within their span: one that would pass its end reads as 0.
TEST(WireNumbers, ReadOnlyWithinTheirBytes) {
  const ExactBytes bytes(Bytes{0x12, 0x34, 0x56, 0x78, 0x9A});
  EXPECT_EQ(tav_get8(bytes.span(), 4), 0x9A);
  EXPECT_EQ(tav_get8(bytes.span(), 5), 0);
  EXPECT_EQ(tav_get16(bytes.span(), 3), 0x789A);
  EXPECT_EQ(tav_get32(bytes.span(), 1), 0x3456789Au);
  for (size_t at : {4u, 5u, 9u}) EXPECT_EQ(tav_get16(bytes.span(), at), 0) << at;
  for (size_t at : {2u, 5u, 9u}) EXPECT_EQ(tav_get32(bytes.span(), at), 0u) << at;
}

}  // namespace
}  // namespace tavtest
