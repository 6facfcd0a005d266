// The frame codec: checksum, interface data gathering, the encoder and LLC transmit.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "host/sim.h"
#include "llc_frame.h"
#include "support/module_fixture.h"
#include "support/tav_frames.h"
#include "tav.h"
#include "tav_nt.h"

namespace {

using tavtest::Bytes;
using tavtest::concat;
using tavtest::ModuleTest;

// The worked example: node1, serial SN42, hold time 180, version 1.0, platform MODEL-A,
// sent on eth0 (02-00-00-00-00-01, 192.0.2.10).
const Bytes kWorkedFrame = {
    0x01, 0x00, 0x0C, 0xCC, 0xCC, 0xCC,              // destination
    0x02, 0x00, 0x00, 0x00, 0x00, 0x01,              // source
    0x00, 0x4E,                                      // 802.3 length 78
    0xAA, 0xAA, 0x03,                                // LLC
    0x00, 0x00, 0x0C, 0x20, 0x00,                    // SNAP
    0x01, 0xB4,                                      // version 1, ttl 180
    0x6F, 0xBD,                                      // checksum 0xBD6F, low byte first
    0x00, 0x01, 0x00, 0x0F,                          // TLV 1, length 15
    0x6E, 0x6F, 0x64, 0x65, 0x31, 0x28, 0x53, 0x4E, 0x34, 0x32, 0x29,  // node1(SN42)
    0x00, 0x02, 0x00, 0x11,                          // TLV 2, length 17
    0x00, 0x00, 0x00, 0x01,                          // one address
    0x01, 0x01, 0xCC, 0x00, 0x04, 0xC0, 0x00, 0x02, 0x0A,  // NLPID, IP, 192.0.2.10
    0x00, 0x03, 0x00, 0x08, 0x65, 0x74, 0x68, 0x30,  // TLV 3: eth0
    0x00, 0x04, 0x00, 0x08, 0x00, 0x00, 0x00, 0x10,  // TLV 4: capabilities 0x10
    0x00, 0x05, 0x00, 0x07, 0x31, 0x2E, 0x30,        // TLV 5: 1.0
    0x00, 0x06, 0x00, 0x0B, 0x4D, 0x4F, 0x44, 0x45, 0x4C, 0x2D, 0x41,  // TLV 6: MODEL-A
};

struct ChecksumCase {
  const char* name;
  Bytes region;
  ushort expected;
};

class Checksum : public ::testing::TestWithParam<ChecksumCase> {};

TEST_P(Checksum, MatchesTheWireForm) {
  const auto& c = GetParam();
  EXPECT_EQ(tav_checksum(c.region.data(), static_cast<int>(c.region.size())), c.expected);
}

Bytes worked_region(bool with_checksum) {
  Bytes region(kWorkedFrame.begin() + 22, kWorkedFrame.end());
  if (!with_checksum) region[2] = region[3] = 0;
  return region;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Checksum,
    ::testing::Values(
        ChecksumCase{"OddLengthLastByteIsLowOrder", {0x61, 0x62, 0x63}, 0x3A9E},
        ChecksumCase{"OddLastByteIsSigned", {0x01, 0x02, 0x80}, 0x7DFF},
        ChecksumCase{"LoneNegativeByte", {0x80}, 0x8000},
        ChecksumCase{"LonePositiveByte", {0x7F}, 0x80FF},
        ChecksumCase{"Empty", {}, 0xFFFF},
        ChecksumCase{"CarryFolds", {0xFF, 0xFF, 0x01, 0x00}, 0xFFFE},
        ChecksumCase{"WorkedFrameRegion", worked_region(false), 0xBD6F},
        ChecksumCase{"WorkedFrameVerifies", worked_region(true), 0x0000}),
    [](const auto& info) { return std::string(info.param.name); });

class Encoder : public ModuleTest {
 protected:
  void add_eth0(unsigned mtu = 1500) {
    sim::add_interface({.name = "eth0", .mac = {0x02, 0, 0, 0, 0, 0x01}, .ipv4 = "192.0.2.10", .mtu = mtu});
  }
  Bytes sent_on(const char* dev) {
    Bytes out;
    for (auto& f : sim::take_sent())
      if (f.dev == dev) out = f.bytes;
    return out;
  }
};

TEST_F(Encoder, WorkedFrameGoesOutByteForByte) {
  add_eth0();
  load();
  set_texts("node1", "SN42", "1.0", "MODEL-A");
  switch_on();
  const auto sent = sim::take_sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].dev, "eth0");
  EXPECT_EQ(sent[0].bytes, kWorkedFrame);
}

TEST_F(Encoder, DefaultsAndBoundaries) {
  add_eth0();
  load();
  set_texts("", nullptr, nullptr, "P");
  tavcommon->tavHoldTime = 300;
  tavcommon->logical_platform = nullptr;  // the built-in platform, with the switch already on
  tavcommon->tavGlobalRun = 1;
  start_tav();
  send_tav_update();
  const Bytes f = sent_on("eth0");
  ASSERT_GT(f.size(), 26u);
  EXPECT_EQ(f[23], 44) << "a hold time of 300 is sent as its low 8 bits";
  const Bytes device_id(f.begin() + 26, f.begin() + 30);
  EXPECT_EQ(device_id, (Bytes{0x00, 0x01, 0x00, 0x04})) << "empty host name, no serial";
  // The built-in version (90 bytes, ends with its NUL) and platform (25 bytes) close the frame.
  const Bytes platform(f.end() - 25, f.end());
  EXPECT_EQ(platform, tavtest::concat({Bytes{0x00, 0x06, 0x00, 0x19}, tavtest::bytes_of("orvel MRX4410-QTA500"),
                                       Bytes{0x00}}));
  const Bytes version(f.end() - 25 - 90, f.end() - 25);
  EXPECT_EQ((Bytes(version.begin(), version.begin() + 4)), (Bytes{0x00, 0x05, 0x00, 0x5A}));
  EXPECT_EQ(version.back(), 0x00);
  EXPECT_EQ(std::string(version.begin() + 4, version.begin() + 25), "Orvel Strata Gateway\n");
  EXPECT_EQ(tav_checksum(f.data() + 22, static_cast<int>(f.size() - 22)), 0);
}

TEST_F(Encoder, EmptySerialGivesEmptyParentheses) {
  add_eth0();
  load();
  set_texts("node1", "", "1.0", "MODEL-A");
  switch_on();
  const Bytes f = sent_on("eth0");
  ASSERT_GT(f.size(), 37u);
  EXPECT_EQ(std::string(f.begin() + 30, f.begin() + 37), "node1()");
}

TEST_F(Encoder, AddressSubFieldFollowsTheInterfacesOwnData) {
  sim::add_interface({.name = "eth0", .ipv4 = std::nullopt});
  sim::set_appletalk("eth0", true);
  sim::add_interface({.name = "eth1"});
  sim::set_ipv4("eth1", std::vector<std::string>{});  // IPv4 data but no address
  load();
  set_texts("n", nullptr, "v", "p");
  switch_on();
  Bytes eth0, eth1;
  for (auto& f : sim::take_sent()) (f.dev == "eth0" ? eth0 : eth1) = f.bytes;
  const size_t at = 26 + 5;  // after the Device-ID TLV of "n"
  ASSERT_GT(eth0.size(), at + 24);
  EXPECT_EQ(Bytes(eth0.begin() + at, eth0.begin() + at + 24),
            (Bytes{0x00, 0x02, 0x00, 0x18, 0x00, 0x00, 0x00, 0x01, 0x02, 0x08, 0xAA, 0xAA, 0x03, 0x00,
                   0x00, 0x00, 0x80, 0x9B, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00}));
  ASSERT_GT(eth1.size(), at + 17);
  EXPECT_EQ(Bytes(eth1.begin() + at, eth1.begin() + at + 17),
            (Bytes{0x00, 0x02, 0x00, 0x11, 0x00, 0x00, 0x00, 0x01, 0x01, 0x01, 0xCC, 0x00, 0x04, 0x00,
                   0x00, 0x00, 0x00}));
}

// tav_mgmt_address: what a port without an address of its own (nor its master's or
// bridge's) advertises. eth1 has none; mgmt0 has 198.51.100.7; mgmt1 has IPv4 data and no
// address. Unset, the bytes are those the encoder always wrote; a port's own address always
// wins; the capabilities still say the port has no address.
struct MgmtCase {
  const char* name;
  const char* setting;
  Bytes eth1_address;
};

class MgmtAddress : public ModuleTest, public ::testing::WithParamInterface<MgmtCase> {
 protected:
  void TearDown() override {
    tav_mgmt_address[0] = '\0';
    ModuleTest::TearDown();
  }
};

TEST_P(MgmtAddress, FillsOnlyAPortWithoutOne) {
  const MgmtCase& c = GetParam();
  sim::add_interface({.name = "eth0", .ipv4 = "192.0.2.10"});
  sim::add_interface({.name = "eth1", .ipv4 = std::nullopt});
  sim::add_interface({.name = "mgmt0", .ipv4 = "198.51.100.7"});
  sim::add_interface({.name = "mgmt1"});
  sim::set_ipv4("mgmt1", std::vector<std::string>{});
  std::snprintf(tav_mgmt_address, sizeof tav_mgmt_address, "%s", c.setting);
  load();
  set_texts("n", nullptr, "v", "p");
  switch_on();
  Bytes eth0, eth1;
  for (auto& f : sim::take_sent()) {
    if (f.dev == "eth0") eth0 = f.bytes;
    if (f.dev == "eth1") eth1 = f.bytes;
  }
  const size_t at = 26 + 5;  // after the Device-ID TLV of "n"
  const Bytes head = {0x00, 0x02, 0x00, 0x11, 0x00, 0x00, 0x00, 0x01, 0x01, 0x01, 0xCC, 0x00, 0x04};
  ASSERT_GT(eth1.size(), at + 17 + 8 + 8);
  EXPECT_EQ(Bytes(eth1.begin() + at, eth1.begin() + at + 17), concat({head, c.eth1_address}));
  EXPECT_EQ(Bytes(eth0.begin() + at, eth0.begin() + at + 17), concat({head, Bytes{192, 0, 2, 10}}));
  // Port-ID TLV "eth1", then the capabilities: a host, whatever the address.
  EXPECT_EQ(eth1[at + 17 + 8 + 7], 0x10);
  EXPECT_EQ(tav_checksum(eth1.data() + 22, static_cast<int>(eth1.size() - 22)), 0);
}

INSTANTIATE_TEST_SUITE_P(Settings, MgmtAddress,
                         ::testing::Values(MgmtCase{"unset", "", {0, 0, 0, 0}},
                                           MgmtCase{"an_interface", "mgmt0", {198, 51, 100, 7}},
                                           MgmtCase{"an_address", "203.0.113.5", {203, 0, 113, 5}},
                                           MgmtCase{"an_interface_without_address", "mgmt1", {0, 0, 0, 0}},
                                           MgmtCase{"no_such_interface", "gone0", {0, 0, 0, 0}},
                                           MgmtCase{"neither", "a-name-longer-than-any", {0, 0, 0, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

// An inline WAN port that borrows the address still says it has none of its own.
TEST_F(MgmtAddress, AnInlineWanPortKeepsItsCapabilities) {
  sim::add_interface({.name = "eth0", .ipv4 = std::nullopt});
  sim::add_interface({.name = "mgmt0", .ipv4 = "198.51.100.7"});
  std::snprintf(tav_mgmt_address, sizeof tav_mgmt_address, "mgmt0");
  load();
  {
    spin_guard_irqsave guard(&tav_settings_lock);
    std::snprintf(EthInterfaces[0].eth_name, sizeof EthInterfaces[0].eth_name, "eth0");
    std::snprintf(EthInterfaces[0].tav_name, sizeof EthInterfaces[0].tav_name, "InlinePort1/0/wan");
    nTotalEthInterfaceNumber = 1;
  }
  set_texts("n", nullptr, "v", "p");
  switch_on();
  const tav_netdevice* r = record("eth0");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->interface_attr, InlineWANPort);
  EXPECT_EQ(r->addressOnInterface, 0);
  EXPECT_EQ(r->capabilities, 0x02UL);
  const uchar* b = reinterpret_cast<const uchar*>(&r->pbAddress);
  EXPECT_EQ(Bytes(b, b + 4), (Bytes{198, 51, 100, 7}));
}

TEST_F(MgmtAddress, AValueThatIsNeitherIsLoggedAndNotUsed) {
  std::snprintf(tav_mgmt_address, sizeof tav_mgmt_address, "no/such name");
  ASSERT_EQ(init_module(), 0);
  const auto log = sim::take_log();
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "<4>TAV: tav_mgmt_address=no/such name is neither an IPv4 address nor an interface name; "
                      "not used\n"),
            log.end());
  EXPECT_EQ(tav_mgmt_address[0], '\0');
  cleanup_module();
}

// The longest advertisement (719 bytes) on an interface whose MTU cannot carry it: the
// buffer is never overrun, and the oversized frame is not sent.
TEST_F(Encoder, LongestAdvertisementOnSmallMtuIsNotSentAndNeverOverruns) {
  sim::add_interface({.name = "eth0", .ipv4 = std::nullopt, .mtu = 300});
  sim::set_decnet("eth0", true);
  sim::add_interface({.name = "eth1", .ipv4 = std::nullopt, .mtu = 1500});
  sim::set_decnet("eth1", true);
  load();
  {
    spin_guard_irqsave guard(&tav_settings_lock);
    for (int i = 0; i < 2; ++i) {
      std::snprintf(EthInterfaces[i].eth_name, sizeof EthInterfaces[i].eth_name, "eth%d", i);
      std::snprintf(EthInterfaces[i].tav_name, sizeof EthInterfaces[i].tav_name, "%s",
                    std::string(24, 'P').c_str());
    }
    nTotalEthInterfaceNumber = 2;
  }
  const std::string host(63, 'h'), serial(31, 's'), version(511, 'v'), platform(31, 'p');
  set_texts(host.c_str(), serial.c_str(), version.c_str(), platform.c_str());
  sim::take_log();
  switch_on();
  EXPECT_EQ(record("eth0")->sizeofTAVBuffer, TAV_MAX_ADVERTISEMENT_LEN);
  const auto sent = sim::take_sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].dev, "eth1");
  EXPECT_EQ(sent[0].bytes.size(), 14 + 3 + TAV_MAX_ADVERTISEMENT_LEN);
  EXPECT_EQ(tav_checksum(sent[0].bytes.data() + 22, static_cast<int>(sent[0].bytes.size() - 22)), 0);
  const auto log = sim::take_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "<3> *ERROR* TAV: advertisement of 719 bytes does not fit the MTU 300 of eth0; not sent\n");
  EXPECT_EQ(tavtraffic[TRAFFIC_OUTPUT].load(), 1u);
}

// ---------------------------------------------------------------------------------------
// Interface data gathering.

struct GatherCase {
  const char* name;
  std::function<void()> topology;  // interfaces, added before the module loads
  const char* record;
  u32 address;  // host order for readability
  boolean found;
  int attr;      // expected interface_attr
  boolean valid;
};

u32 ip(uchar a, uchar b, uchar c, uchar d) { return (u32{a} << 24) | (u32{b} << 16) | (u32{c} << 8) | d; }

class Gather : public ModuleTest, public ::testing::WithParamInterface<GatherCase> {};

void map_names(std::initializer_list<std::pair<const char*, const char*>> entries) {
  spin_guard_irqsave guard(&tav_settings_lock);
  int i = 0;
  for (auto [eth, display] : entries) {
    std::snprintf(EthInterfaces[i].eth_name, sizeof EthInterfaces[i].eth_name, "%s", eth);
    std::snprintf(EthInterfaces[i].tav_name, sizeof EthInterfaces[i].tav_name, "%s", display);
    ++i;
  }
  nTotalEthInterfaceNumber = i;
}

TEST_P(Gather, TakesAddressAndPortKindFromTheLiveInterface) {
  const auto& c = GetParam();
  c.topology();
  load();
  map_names({{"eth4", "InlinePort1/0/wan"}, {"eth5", "InlinePort1/0/lan"}, {"eth6", "Ethernet1/0"},
             {"eth7", "InlinePort1/0/x"}});
  build_dev_specific_data();
  tav_netdevice* r = record(c.record);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->valid, c.valid);
  EXPECT_EQ(ntohl(r->pbAddress), c.address);
  EXPECT_EQ(r->addressOnInterface, c.found);
  EXPECT_EQ(static_cast<int>(r->interface_attr), c.attr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Gather,
    ::testing::Values(
        GatherCase{"OwnAddress", [] { sim::add_interface({.name = "eth0", .ipv4 = "192.0.2.10"}); },
                   "eth0", ip(192, 0, 2, 10), 1, NotASpecialPort, 1},
        GatherCase{"BondingMastersAddress",
                   [] {
                     sim::add_interface({.name = "bond0", .ipv4 = "198.51.100.1"});
                     sim::add_interface({.name = "eth0", .ipv4 = std::nullopt});
                     sim::set_master("eth0", "bond0");
                   },
                   "eth0", ip(198, 51, 100, 1), 1, NotASpecialPort, 1},
        GatherCase{"BondingMastersBridgesAddress",
                   [] {
                     sim::add_interface({.name = "br0", .ipv4 = "203.0.113.5"});
                     sim::add_interface({.name = "bond0", .ipv4 = std::nullopt});
                     sim::set_bridge_port("bond0", "br0");
                     sim::add_interface({.name = "eth0", .ipv4 = std::nullopt});
                     sim::set_master("eth0", "bond0");
                   },
                   "eth0", ip(203, 0, 113, 5), 1, NotASpecialPort, 1},
        GatherCase{"BridgesAddress",
                   [] {
                     sim::add_interface({.name = "br0", .ipv4 = "203.0.113.5"});
                     sim::add_interface({.name = "eth0", .ipv4 = std::nullopt});
                     sim::set_bridge_port("eth0", "br0");
                   },
                   "eth0", ip(203, 0, 113, 5), 1, NotASpecialPort, 1},
        GatherCase{"EmptyAddressListLooksAtTheBridge",
                   [] {
                     sim::add_interface({.name = "br0", .ipv4 = "203.0.113.5"});
                     sim::add_interface({.name = "eth0"});
                     sim::set_ipv4("eth0", std::vector<std::string>{});
                     sim::set_bridge_port("eth0", "br0");
                   },
                   "eth0", ip(203, 0, 113, 5), 1, NotASpecialPort, 1},
        GatherCase{"NoAddressAnywhere", [] { sim::add_interface({.name = "eth0"}); }, "eth0", 0, 0,
                   NotASpecialPort, 1},
        GatherCase{"NotAdvertisedNameIsSkipped",
                   [] { sim::add_interface({.name = "bond0", .ipv4 = "198.51.100.1"}); }, "bond0", 0, 0, 0,
                   0},
        GatherCase{"InactiveSlaveIsSkipped",
                   [] {
                     sim::add_interface({.name = "eth0", .ipv4 = "192.0.2.10"});
                     sim::set_inactive_slave("eth0", true);
                   },
                   "eth0", 0, 0, 0, 0},
        GatherCase{"DownInterfaceIsSkipped",
                   [] { sim::add_interface({.name = "eth0", .ipv4 = "192.0.2.10", .up = false}); }, "eth0",
                   0, 0, 0, 0},
        GatherCase{"InlineWanPort", [] { sim::add_interface({.name = "eth4", .ipv4 = "192.0.2.4"}); }, "eth4",
                   ip(192, 0, 2, 4), 1, InlineWANPort, 1},
        GatherCase{"InlineLanPort", [] { sim::add_interface({.name = "eth5"}); }, "eth5", 0, 0,
                   InlineLANPort, 1},
        GatherCase{"MappedOrdinaryPort", [] { sim::add_interface({.name = "eth6"}); }, "eth6", 0, 0,
                   NotASpecialPort, 1},
        GatherCase{"InlineNeitherLanNorWanKeepsTheKind", [] { sim::add_interface({.name = "eth7"}); }, "eth7",
                   0, 0, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// LLC transmit.

struct LlcCase {
  const char* name;
  signed char type;
  char pf;
  Bytes payload;
  Bytes pdu;  // expected bytes from the LLC header on
  bool not_a_uframe;
};

class Llc : public ModuleTest, public ::testing::WithParamInterface<LlcCase> {};

TEST_P(Llc, EncodesFrameKindPollFinalAndDsap) {
  const auto& c = GetParam();
  net_device* dev = sim::add_interface({.name = "eth0", .mac = {0x02, 0, 0, 0, 0, 0x01}});
  sim::take_log();
  tav_llc_sendpdu(dev, c.type, c.pf, static_cast<int>(c.payload.size()), c.payload.data());
  const auto sent = sim::take_sent();
  ASSERT_EQ(sent.size(), 1u);
  const Bytes& f = sent[0].bytes;
  ASSERT_EQ(f.size(), 14 + c.pdu.size());
  EXPECT_EQ(Bytes(f.begin(), f.begin() + 12),
            (Bytes{0x01, 0x00, 0x0C, 0xCC, 0xCC, 0xCC, 0x02, 0, 0, 0, 0, 0x01}));
  EXPECT_EQ((f[12] << 8) | f[13], static_cast<int>(c.pdu.size())) << "802.3 length field";
  EXPECT_EQ(Bytes(f.begin() + 14, f.end()), c.pdu);
  const auto log = sim::take_log();
  EXPECT_EQ(log.size(), c.not_a_uframe ? 1u : 0u);
  if (c.not_a_uframe && !log.empty()) {
    EXPECT_EQ(log[0], "<3> *ERROR* TAV: Not a UFRAME\n");
  }
}

const Bytes kPayload = {0x11, 0x22};

INSTANTIATE_TEST_SUITE_P(
    Cases, Llc,
    ::testing::Values(LlcCase{"UiCommand", 14, 0, kPayload, {0xAA, 0xAA, 0x03, 0x11, 0x22}, false},
                      LlcCase{"UiPollBit", 14, 1, kPayload, {0xAA, 0xAA, 0x13, 0x11, 0x22}, false},
                      LlcCase{"UiNullDsap", 14, 2, kPayload, {0x00, 0xAA, 0x03, 0x11, 0x22}, false},
                      LlcCase{"UiNullDsapAndPoll", 14, 3, kPayload, {0x00, 0xAA, 0x13, 0x11, 0x22}, false},
                      LlcCase{"TestCommandPoll", 16, 1, kPayload, {0xAA, 0xAA, 0xF3, 0x11, 0x22}, false},
                      LlcCase{"UaResponse", 10, 0, kPayload, {0xAA, 0xAB, 0x63, 0x11, 0x22}, false},
                      LlcCase{"DmResponseFinal", 11, 1, {}, {0xAA, 0xAB, 0x1F}, false},
                      LlcCase{"UiEmptyPayload", 14, 0, {}, {0xAA, 0xAA, 0x03}, false},
                      LlcCase{"ICommandNullDsap", 0, 2, kPayload, {0x00, 0xAA, 0x00, 0x00, 0x11, 0x22}, true},
                      LlcCase{"ICommand", 0, 0, kPayload, {0xAA, 0xAA, 0x00, 0x00, 0x11, 0x22}, true},
                      LlcCase{"RrResponse", 7, 1, kPayload, {0xAA, 0xAB, 0x01, 0x00, 0x11, 0x22}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModuleTest, LlcRefusesTheHoleAndOutOfRangeKinds) {
  net_device* dev = sim::add_interface({.name = "eth0"});
  for (signed char type : {static_cast<signed char>(13), static_cast<signed char>(19), static_cast<signed char>(-1)})
    tav_llc_sendpdu(dev, type, 0, 2, kPayload.data());
  EXPECT_TRUE(sim::take_sent().empty());
}

TEST_F(ModuleTest, LlcAllocationFailureSendsNothingAndLogsAlways) {
  net_device* dev = sim::add_interface({.name = "eth0"});
  sim::take_log();
  sim::fail_alloc_after(0);
  tav_llc_sendpdu(dev, 14, 0, 2, kPayload.data());
  sim::clear_faults();
  EXPECT_TRUE(sim::take_sent().empty());
  EXPECT_EQ(sim::take_log(), std::vector<std::string>{"<3> *ERROR* %No memory available\n"});
}

// ---------------------------------------------------------------------------------------
// The interface-name map lookup.

TEST_F(ModuleTest, NameMapLookup) {
  load();
  map_names({{"eth10", "Ethernet9/9"}, {"eth1", "First"}, {"eth1", "Second"}});
  char to[TAV_NAME_BUF_LEN];
  EXPECT_EQ(tav_mapif_hton("eth1", to), 1);
  EXPECT_STREQ(to, "First") << "the first of two entries wins";
  EXPECT_EQ(tav_mapif_hton("eth2", to), 0);
  EXPECT_STREQ(to, "eth2");
  map_names({});
  EXPECT_EQ(tav_mapif_hton("eth1", to), 0) << "an empty map copies the name";
  EXPECT_STREQ(to, "eth1");
}

TEST_F(ModuleTest, NotAdvertisedPrefixes) {
  for (const char* name : {"lo", "loop0", "bond0", "bonding", "brbond1", "breth0"})
    EXPECT_TRUE(tav_name_not_advertised(name)) << name;
  for (const char* name : {"eth0", "br0", "bri0"}) EXPECT_FALSE(tav_name_not_advertised(name)) << name;
}

}  // namespace
