// The three reports as a user reads them from /proc/net/tav: the neighbour texts of
// learnt neighbours byte for byte, the engine's rules for a read, and the traffic text
// handed out in pieces.
#include <string>
#include <vector>

#include "accept_cache_support.h"

namespace cacheaccept {
namespace {

std::string hex_of(const Bytes& bytes, const char* format) {
  std::string out;
  char piece[8];
  for (uchar b : bytes) {
    std::snprintf(piece, sizeof piece, format, b);
    out += piece;
  }
  return out;
}

// A neighbour whose detail block fills its whole room.
Bytes full_neighbour(std::string_view id) { return neighbour(id, "p", many_hellos(40)); }

// ---------------------------------------------------------------------------------------
// One neighbour SW-1 on eth0, heard just now in a version 1 advertisement with a ttl of
// 180 s: its port and platform TLVs and whatever else a case adds.

struct Learnt {
  std::string port = "Gi0/1";
  std::string platform = "PLAT-A1";
  Bytes extra;
};

Bytes frame_of(const Learnt& l) {
  return frame(pdu(1, 180, concat({tlv(DeviceID, "SW-1"), tlv(PortID, l.port), tlv(Platform, l.platform), l.extra})));
}

struct DetailPieces {
  std::string addresses;
  std::string capabilities;
  std::string version;
  std::string tail;  // protocol hellos, domain, native VLAN, duplex
  std::string port = "Gi0/1";
  std::string platform = "PLAT-A1";
};

std::string detail_block(const DetailPieces& p) {
  return kSeparator + "\nDevice ID: SW-1\nEntry address(es): " + p.addresses + "\nPlatform: " + p.platform +
         ",  Capabilities: " + p.capabilities + "\nInterface: eth0,  Port ID (outgoing port): " + p.port +
         "\nHoldtime : 180 sec" + p.version + "\n\nadvertisement version: 1" + p.tail + "\n";
}

struct DetailCase {
  const char* name;
  Learnt learnt;
  DetailPieces expected;
};

std::vector<DetailCase> detail_cases() {
  const std::string hello = "\nProtocol Hello:  OUI=0x0a0b0c, Protocol ID=0x0112; payload len=";
  return {
      {"nothing but identity", {}, {}},
      {"all seven capabilities", {.extra = tlv(Capabilities, be32(0x7F))},
       {.capabilities = "Router Trans-Bridge Source-Route-Bridge Switch Host IGMP Repeater "}},
      {"unnamed capability bits", {.extra = tlv(Capabilities, be32(0xFFFFFF80))}, {}},
      {"host and router", {.extra = tlv(Capabilities, be32(0x11))}, {.capabilities = "Router Host "}},
      {"clns of 3 bytes", {.extra = address_tlv({clns_subfield({1, 2, 3})})}, {.addresses = "\n  CLNS address: 0203"}},
      {"other families print nothing",
       {.extra = address_tlv({ip_subfield(192, 0, 2, 1), snap_subfield(0x6003, {4, 0x11}), snap_subfield(0x809B, {0, 0x2A, 7}),
                              snap_subfield(0x8137, Bytes(10, 0x5A)), ip_subfield(192, 0, 2, 2)})},
       {.addresses = "\n  IP address: 192.0.2.1\n  IP address: 192.0.2.2"}},
      {"version of 300 characters", {.extra = tlv(Version, std::string(300, 'v'))},
       {.version = "\n\nVersion :\n" + std::string(255, 'v')}},
      {"version with its own line feeds", {.extra = tlv(Version, "OS 1\nbuild 2\n")},
       {.version = "\n\nVersion :\nOS 1\nbuild 2\n"}},
      {"hello without payload", {.extra = hello_tlv({0x0a, 0x0b, 0x0c}, 0x0112, {})}, {.tail = hello + "0"}},
      {"hello of 27 bytes", {.extra = hello_tlv({0x0a, 0x0b, 0x0c}, 0x0112, Bytes(27, 0xab))},
       {.tail = hello + "27, value=" + hex_of(Bytes(27, 0xab), "%02x")}},
      {"two hellos, the last first",
       {.extra = concat({hello_tlv({0x0a, 0x0b, 0x0c}, 0x0112, {1}), hello_tlv({0x0a, 0x0b, 0x0c}, 0x0112, {2, 3})})},
       {.tail = hello + "2, value=0203" + hello + "1, value=01"}},
      {"hellos of lengths 37 and 8 are dropped",
       {.extra = concat({hello_tlv({1, 2, 3}, 1, Bytes(28, 1)), tlv(TAV_PROTOCOL_HELLO_TYPE, Bytes{1, 2, 3, 4})})},
       {}},
      {"domain", {.extra = tlv(TAV_GRM_MGMT_DOMAIN_TYPE, "lab")}, {.tail = "\nGRM Management Domain: 'lab'"}},
      {"domain of 40 characters", {.extra = tlv(TAV_GRM_MGMT_DOMAIN_TYPE, std::string(40, 'd'))},
       {.tail = "\nGRM Management Domain: '" + std::string(32, 'd') + "'"}},
      {"native vlan 100", {.extra = tlv(TAV_NATIVE_VLAN_TYPE, Bytes{0x00, 0x64})}, {.tail = "\nNative VLAN: 100"}},
      {"native vlan of length 7", {.extra = tlv(TAV_NATIVE_VLAN_TYPE, Bytes{0x00, 0x64, 0x00})}, {}},
      {"duplex 00", {.extra = tlv(TAV_DUPLEX_TYPE, Bytes{0x00})}, {.tail = "\nDuplex: half"}},
      {"duplex FE", {.extra = tlv(TAV_DUPLEX_TYPE, Bytes{0xFE})}, {.tail = "\nDuplex: half"}},
      {"duplex FF", {.extra = tlv(TAV_DUPLEX_TYPE, Bytes{0xFF})}, {.tail = "\nDuplex: full"}},
      {"duplex of length 6", {.extra = tlv(TAV_DUPLEX_TYPE, Bytes{0x01, 0x01})}, {}},
      {"last of each kind, in report order",
       {.extra = concat({tlv(TAV_DUPLEX_TYPE, Bytes{0x01}), tlv(TAV_NATIVE_VLAN_TYPE, Bytes{0x00, 0x0a}),
                         tlv(TAV_GRM_MGMT_DOMAIN_TYPE, "one"), tlv(TAV_GRM_MGMT_DOMAIN_TYPE, "two"),
                         hello_tlv({0x0a, 0x0b, 0x0c}, 0x0112, {}), tlv(TAV_DUPLEX_TYPE, Bytes{0x00})})},
       {.tail = hello + "0\nGRM Management Domain: 'two'\nNative VLAN: 10\nDuplex: half"}},
      {"port of 40 and platform of 50", {.port = std::string(40, 'P'), .platform = std::string(50, 'Q')},
       {.port = std::string(29, 'P'), .platform = std::string(39, 'Q')}},
  };
}

class Detail : public Appliance, public ::testing::WithParamInterface<DetailCase> {};

TEST_P(Detail, BlockByteForByte) {
  receive("eth0", frame_of(GetParam().learnt));
  EXPECT_EQ(read_report(kCacheDump), detail_block(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Neighbours, Detail, ::testing::ValuesIn(detail_cases()),
                         [](const auto& info) { return case_name(info.param.name); });

struct MibPieces {
  std::string address = "\ntavCacheAddress_received: FALSE";
  std::string version = "\ntavCacheVersion_received: FALSE";
  std::string port = "Gi0/1";
  std::string platform = "PLAT-A1";
  std::string capabilities = "00 00 00 00";
  std::string domain = "\ntavCacheGRMMgmtDomain_received: FALSE";
  std::string vlan = "0";
  std::string duplex = "1";
};

std::string mib_block(const MibPieces& p) {
  return kSeparator + "\ntavCacheIfIndex: 1\ntavCacheDeviceIndex: 1" + p.address + p.version +
         "\ntavCacheDeviceId_len: 4\ntavCacheDeviceId: SW-1\ntavCacheDevicePort_received: TRUE"
         "\ntavCacheDevicePort_len: " + std::to_string(p.port.size()) + "\ntavCacheDevicePort: " + p.port +
         "\ntavCachePlatform_received: TRUE\ntavCachePlatform_len: " + std::to_string(p.platform.size()) +
         "\ntavCachePlatform: " + p.platform + "\ntavCacheCapabilities_len: 4\ntavCacheCapabilities: " +
         p.capabilities + p.domain + "\ntavCacheNativeVLAN: " + p.vlan + "\ntavCacheDuplex: " + p.duplex + "\n";
}

std::string mib_address(int type, const Bytes& address) {
  return "\ntavCacheAddress_received: TRUE\ntavCacheAddressType: " + std::to_string(type) +
         "\ntavCacheAddress_len: " + std::to_string(address.size()) + "\ntavCacheAddress:" + hex_of(address, " %02x");
}

struct MibCase {
  const char* name;
  Learnt learnt;
  MibPieces expected;
};

std::vector<MibCase> mib_cases() {
  Bytes nsap20;
  for (uchar i = 0; i < 20; i++) nsap20.push_back(static_cast<uchar>(0x10 + i));
  return {
      {"nothing but identity", {}, {}},
      {"empty address list", {.extra = address_tlv(0, {})}, {}},
      {"first address only", {.extra = address_tlv({ip_subfield(192, 0, 2, 17), ip_subfield(192, 0, 2, 18)})},
       {.address = mib_address(1, {192, 0, 2, 17})}},
      {"clns first address of 20 bytes", {.extra = address_tlv({clns_subfield(nsap20), ip_subfield(192, 0, 2, 18)})},
       {.address = mib_address(8, nsap20)}},
      {"decnet first address", {.extra = address_tlv({snap_subfield(0x6003, {0x04, 0x11})})},
       {.address = mib_address(2, {0x04, 0x11})}},
      {"capabilities 0x1", {.extra = tlv(Capabilities, be32(0x1))}, {.capabilities = "00 00 00 01"}},
      {"capabilities as on the wire", {.extra = tlv(Capabilities, be32(0xA1B2C3D4))}, {.capabilities = "a1 b2 c3 d4"}},
      {"version of 300 characters", {.extra = tlv(Version, std::string(300, 'v'))},
       {.version = "\ntavCacheVersion_received: TRUE\ntavCacheVersion_len: 255\ntavCacheVersion: \n" +
                   std::string(255, 'v')}},
      {"empty port", {.port = ""}, {.port = ""}},
      {"domain of 40 characters", {.extra = tlv(TAV_GRM_MGMT_DOMAIN_TYPE, std::string(40, 'd'))},
       {.domain = "\ntavCacheGRMMgmtDomain_received: TRUE\ntavCacheGRMMgmtDomain_len: 32\ntavCacheGRMMgmtDomain: " +
                  std::string(32, 'd')}},
      {"native vlan and half duplex",
       {.extra = concat({tlv(TAV_NATIVE_VLAN_TYPE, Bytes{0x01, 0x00}), tlv(TAV_DUPLEX_TYPE, Bytes{0x02})})},
       {.vlan = "256", .duplex = "2"}},
  };
}

class Mib : public Appliance, public ::testing::WithParamInterface<MibCase> {};

TEST_P(Mib, BlockByteForByte) {
  receive("eth0", frame_of(GetParam().learnt));
  EXPECT_EQ(read_report(kCacheDumpMib), mib_block(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Neighbours, Mib, ::testing::ValuesIn(mib_cases()),
                         [](const auto& info) { return case_name(info.param.name); });

// A domain received once and then missing: the detail report drops the line, the MIB
// report says FALSE.
TEST_F(Appliance, DomainMissingFromTheLastAdvertisement) {
  receive("eth0", frame_of({.extra = tlv(TAV_GRM_MGMT_DOMAIN_TYPE, "lab")}));
  receive("eth0", frame_of({}));
  EXPECT_EQ(read_report(kCacheDump), detail_block({}));
  EXPECT_EQ(read_report(kCacheDumpMib), mib_block({}));
}

// ---------------------------------------------------------------------------------------
// The engine: what one read returns.

// A neighbour's detail block without platform, heard just now.
std::string plain_block(const std::string& id) {
  return kSeparator + "\nDevice ID: " + id + "\nEntry address(es): \nPlatform: ,  Capabilities: "
         "\nInterface: eth0,  Port ID (outgoing port): p\nHoldtime : 180 sec\n\nadvertisement version: 1\n";
}

struct EngineCase {
  const char* name;
  std::vector<Bytes> heard;  // on eth0
  loff_t offset;
  size_t len;
  long status;  // the byte count, or the error
  std::vector<std::string> listed;
  std::vector<std::string> log;  // with event debugging on
};

std::vector<EngineCase> engine_cases() {
  const std::vector<Bytes> three_full = {full_neighbour("B1"), full_neighbour("B2"), full_neighbour("B3")};
  const long plain = static_cast<long>(plain_block("A").size());
  const long full = TAV_DUMP_ENTRY_ROOM - 1;
  return {
      {"empty table", {}, 0, 65536, 0, {}, {}},
      {"position 1", {neighbour("A", "p")}, 1, 65536, -EINVAL, {},
       {"<7>TAV-EV: TAV invalid argument offset = 1\n"}},
      {"position 4096", {neighbour("A", "p")}, 4096, 65536, -EINVAL, {},
       {"<7>TAV-EV: TAV invalid argument offset = 4096\n"}},
      // Buckets B2 0x70, B3 0x71, B1 0x73.
      {"room for three", three_full, 0, 3 * TAV_DUMP_ENTRY_ROOM, 3 * full, {"B2", "B3", "B1"}, {}},
      {"room for two", three_full, 0, 2 * TAV_DUMP_ENTRY_ROOM, 2 * full, {"B2", "B3"}, {}},
      {"two bytes short of two", three_full, 0, 2 * TAV_DUMP_ENTRY_ROOM - 2, full, {"B2"}, {}},
      {"short reader, text fits", {neighbour("A", "p")}, 0, static_cast<size_t>(plain), plain, {"A"}, {}},
      {"short reader, text longer", {neighbour("A", "p")}, 0, static_cast<size_t>(plain - 1), -EINVAL, {},
       {"<7>TAV-EV: TAV internal error buf_pos " + std::to_string(plain) + " len " + std::to_string(plain - 1) +
        "\n"}},
      {"short reader, small entries", {neighbour("A", "p"), neighbour("C", "p")}, 0, 2 * static_cast<size_t>(plain),
       2 * plain, {"A", "C"}, {}},
  };
}

class Engine : public Appliance, public ::testing::WithParamInterface<EngineCase> {};

TEST_P(Engine, OneRead) {
  const EngineCase& c = GetParam();
  for (const auto& f : c.heard) receive("eth0", f);
  ctl(TAV_EVENT_DEBUG_ON);
  sim::take_log();
  const sim::ReadResult r = sim::read_file(kCacheDump, c.offset, c.len);
  EXPECT_EQ(sim::take_log(), c.log);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(values_of(r.data, "\nDevice ID: "), c.listed);
  // The MIB file has the same rules; its blocks differ in length, its position check not.
  if (c.offset > 0) {
    EXPECT_EQ(sim::read_file(kCacheDumpMib, c.offset, c.len).status, c.status);
    EXPECT_EQ(sim::take_log(), c.log);
  }
}

INSTANTIATE_TEST_SUITE_P(Reads, Engine, ::testing::ValuesIn(engine_cases()),
                         [](const auto& info) { return case_name(info.param.name); });

TEST_F(Appliance, BucketsInOrderChainsNewestFirstInBothReports) {
  for (const char* id : {"AB", "C", "BA", "A", ""}) receive("eth0", neighbour(id, "p"));
  const std::vector<std::string> order = {"", "BA", "AB", "A", "C"};
  EXPECT_EQ(values_of(read_report(kCacheDump), "\nDevice ID: "), order);
  EXPECT_EQ(values_of(read_report(kCacheDumpMib), "\ntavCacheDeviceId: "), order);
  // The reader's position is never moved: every read at 0 is the whole report again.
  EXPECT_EQ(read_report(kCacheDump), read_report(kCacheDump));
}

TEST_F(Appliance, ANeighbourPastTheTablesBoundIsNotLearntAndEveryReadSucceeds) {
  for (int i = 0; i < 256; i++) receive("eth0", neighbour("N" + std::to_string(i), "p"));
  receive("eth1", neighbour("N-on-eth1", "p"));
  for (const char* path : {kCacheDump, kCacheDumpMib}) {
    const sim::ReadResult r = sim::read_file(path, 0, 257 * TAV_DUMP_ENTRY_ROOM);
    ASSERT_GT(r.status, 0) << path;
    EXPECT_EQ(r.data.find("N-on-eth1"), std::string::npos) << path;
  }
  EXPECT_EQ(values_of(read_report(kCacheDump, 256 * TAV_DUMP_ENTRY_ROOM), "\nDevice ID: ").size(), 256u);
}

TEST_F(Appliance, FailedReadsChangeNothing) {
  receive("eth0", neighbour("A", "p"));
  receive("eth0", neighbour("C", "p"));
  ctl(TAV_EVENT_DEBUG_ON);
  for (const char* path : {kCacheDump, kCacheDumpMib}) {
    SCOPED_TRACE(path);
    const std::string before = read_report(path);
    sim::take_log();
    sim::fail_alloc_after(0);
    EXPECT_EQ(sim::read_file(path).status, -ENOMEM);
    sim::clear_faults();
    EXPECT_EQ(sim::take_log(), std::vector<std::string>{"<7>TAV-EV: TAV can't get memory\n"});
    sim::fail_copy_after(0);
    EXPECT_EQ(sim::read_file(path).status, -EFAULT);
    sim::clear_faults();
    EXPECT_EQ(sim::take_log(), std::vector<std::string>{"<7>TAV-EV: TAV: Failed to copy to user\n"});
    EXPECT_EQ(read_report(path), before);
  }
  // Without the flag the same failures are silent.
  ctl(TAV_EVENT_DEBUG_OFF);
  sim::take_log();
  sim::fail_alloc_after(0);
  EXPECT_EQ(sim::read_file(kCacheDump).status, -ENOMEM);
  sim::clear_faults();
  EXPECT_EQ(sim::read_file(kCacheDump, 1).status, -EINVAL);
  EXPECT_TRUE(sim::take_log().empty());
}

// An entry whose hold time has run out is left out of both reports, without a gap, before
// the ager removes it.
TEST_F(Appliance, ExpiredEntriesAreLeftOutBeforeTheyAreAged) {
  receive("eth0", neighbour("A", "p", {}, 1));
  receive("eth0", neighbour("C", "p", {}, 3));
  sim::advance_ms(1000);
  EXPECT_EQ(values_of(read_report(kCacheDump), "\nHoldtime : "), (std::vector<std::string>{"0 sec", "2 sec"}));
  sim::advance_ms(1);
  EXPECT_EQ(read_report(kCacheDump),
            plain_block("C").replace(plain_block("C").find("180 sec"), 7, "1 sec"));
  EXPECT_EQ(values_of(read_report(kCacheDumpMib), "\ntavCacheDeviceId: "), std::vector<std::string>{"C"});
  sim::advance_ms(2000);
  EXPECT_EQ(sim::read_file(kCacheDump, 0, 100).status, 0);  // nothing shown: even a short reader gets 0
  EXPECT_EQ(sim::read_file(kCacheDumpMib).status, 0);
}

// ---------------------------------------------------------------------------------------
// The traffic text, handed out in pieces by one state shared by every reader.

struct TrafficRead {
  loff_t offset;
  size_t len;
  long status;
  size_t from = 0;     // the bytes expected: text[from, from + status) ...
  ulong counted = 0;   // ... of the text built when this many frames had been counted
  bool frame_before = false;  // a frame is counted before this read
  bool copy_fails = false;
};

struct TrafficCase {
  const char* name;
  std::vector<TrafficRead> reads;
};

class TrafficReads : public Appliance, public ::testing::WithParamInterface<TrafficCase> {};

TEST_P(TrafficReads, HandOutInOrder) {
  for (const auto& r : GetParam().reads) {
    SCOPED_TRACE(r.offset);
    if (r.frame_before) receive("eth0", neighbour("A", "p"));
    if (r.copy_fails) sim::fail_copy_after(0);
    const sim::ReadResult got = sim::read_file(kTraffic, r.offset, r.len);
    sim::clear_faults();
    EXPECT_EQ(got.status, r.status);
    if (r.status > 0) {
      const std::string text = traffic_text({.input = r.counted, .v1_input = r.counted});
      EXPECT_EQ(got.data, text.substr(r.from, static_cast<size_t>(r.status)));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Readers, TrafficReads,
    ::testing::Values(
        TrafficCase{"whole text, end, then a fresh text",
                    {{0, 4096, 249}, {249, 4096, 0}, {0, 4096, 249, 0, 1, true}, {249, 4096, 0}}},
        TrafficCase{"pieces of a hundred", {{0, 100, 100}, {100, 100, 100, 100}, {200, 100, 49, 200}, {249, 100, 0}}},
        // A text left unfinished is continued by the next reader, from that reader's own
        // position; only the read after the next end builds a new text.
        TrafficCase{"unfinished text continued by a new reader",
                    {{0, 100, 100}, {0, 4096, 149, 0, 0, true}, {149, 4096, 0}, {0, 4096, 249, 0, 1}}},
        // A failed copy leaves the built text in place, so the retry hands out the same bytes
        // even when a frame was counted in between.
        TrafficCase{"failed copy retried",
                    {{0, 4096, -EFAULT, 0, 0, false, true}, {0, 4096, 249, 0, 0, true}, {249, 4096, 0}}},
        TrafficCase{"failed copy in the middle",
                    {{0, 100, 100}, {100, 100, -EFAULT, 0, 0, false, true}, {100, 100, 100, 100},
                     {200, 4096, 49, 200}, {249, 4096, 0}}}),
    [](const auto& info) { return case_name(info.param.name); });

// The counter lines once each receive-side counter has moved: Output before Input.
TEST_F(Appliance, EachCounterInItsPlace) {
  receive("eth0", neighbour("A", "p"));                       // input, version 1
  receive("eth0", neighbour("B", "p", {}, 180, 2));           // input, version 2
  receive("eth0", frame({1, 180, 0}));                        // header syntax
  receive("eth0", frame(pdu(9, 180, {})));                    // header syntax
  receive("eth0", frame(pdu(1, 180, tlv(DeviceID, "C"), 0x1234)));  // checksum
  receive("eth0", frame(pdu(1, 180, tlv(PortID, "p"))));      // invalid
  sim::fail_alloc_after(0);
  receive("eth0", neighbour("D", "p"));                       // no memory
  sim::clear_faults();
  const Traffic t = read_traffic();
  EXPECT_EQ(rx_of(t), (Rx{.input = 2, .v1_input = 1, .v2_input = 1, .hdr_syntax = 2, .chksum = 1, .invalid = 1,
                          .no_memory = 1}));
  EXPECT_EQ(t.output, 0u);
  sim::advance_ms(60000);  // one advertisement on each interface
  const Traffic sent = read_traffic();
  EXPECT_EQ(sent.output, 2u);
  EXPECT_EQ(sent.v1_output, 2u);
  ctl(TAV_CLEAR_COUNTERS);
  EXPECT_EQ(sim::read_file(kTraffic, 0, 4096).data, traffic_text({}));
}

}  // namespace
}  // namespace cacheaccept
