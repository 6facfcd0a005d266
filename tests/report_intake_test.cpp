// The reports of neighbours that the module learnt from frames: the published texts byte
// for byte, and the largest entries a neighbour's frames can make the module store.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/sim.h"
#include "report_texts.h"
#include "support/tav_frames.h"
#include "tav.h"
#include "tav_nt.h"

namespace reporttest {
namespace {

using tavtest::be32;
using tavtest::Bytes;
using tavtest::concat;
using tavtest::tlv;
using tavtest::address_tlv;
using tavtest::clns_subfield;
using tavtest::hello_tlv;
using tavtest::ip_subfield;
using tavtest::many_hellos;

const Bytes kExampleNsap = {0x0a, 0x49, 0x00, 0x01, 0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x00};

// The neighbour of the long examples: both addresses, version, one protocol hello, domain,
// native VLAN 10 and full duplex, in a version 2 advertisement.
Bytes full_example_frame() {
  return tavtest::frame(tavtest::pdu(
      2, 180,
      concat({tlv(DeviceID, "SW-CORE-1"),
              address_tlv({ip_subfield(192, 0, 2, 17), clns_subfield(kExampleNsap)}),
              tlv(PortID, "Ethernet0/3"), tlv(Capabilities, be32(0x29)),
              tlv(Version, "ExampleOS 5.2\nBuild 41"), tlv(Platform, "PLAT-A1"),
              hello_tlv({0x0a, 0x0b, 0x0c}, 0x0112, {0x01, 0x02, 0x03, 0x04}),
              tlv(TAV_GRM_MGMT_DOMAIN_TYPE, "lab"), tlv(TAV_NATIVE_VLAN_TYPE, Bytes{0x00, 0x0a}),
              tlv(TAV_DUPLEX_TYPE, Bytes{0x01})})));
}

// The same neighbour with only what the short example shows.
Bytes plain_example_frame() {
  return tavtest::frame(tavtest::pdu(
      2, 180,
      concat({tlv(DeviceID, "SW-CORE-1"), tlv(PortID, "Ethernet0/3"), tlv(Capabilities, be32(0)),
              tlv(Platform, "PLAT-A1")})));
}

Bytes other_neighbour_frame(int i) {
  return tavtest::advertisement("OTHER-" + std::to_string(i), "Gi0/" + std::to_string(i));
}

class ReportFromFrames : public ::testing::Test {
 protected:
  // "lo" takes interface index 1, so the neighbours heard on eth0 show index 2.
  void SetUp() override {
    sim::reset();
    tav_dev_debug = 0;
    sim::add_interface({.name = "lo"});
    sim::add_interface({.name = "eth0", .ipv4 = "192.0.2.1"});
    ASSERT_EQ(init_module(), 0);
    switch_on();
  }
  void TearDown() override {
    cleanup_module();
    EXPECT_EQ(sim::allocations_outstanding(), 0);
  }

  // As user space does: a platform text, then the global switch.
  static void switch_on() {
    ASSERT_GT(sim::write_file("/proc/sys/net/tav/tav_tlv_platform", "PLAT-LOCAL"), 0);
    ASSERT_GT(sim::write_file("/proc/sys/net/tav/tav_global_run", "1"), 0);
  }

  // Learns other neighbours first, so that the next new one gets device number `next`.
  static void learn_others_until(ulong next) {
    for (int i = 0; tavcommon->global_device_number < next; i++) {
      ASSERT_TRUE(sim::receive("eth0", other_neighbour_frame(i)));
    }
  }

  static std::string read_handler(decltype(&tav_dump_cache) handler) {
    std::vector<char> buf(256 * TAV_DUMP_ENTRY_ROOM);
    loff_t pos = 0;
    const ssize_t n = handler(nullptr, buf.data(), buf.size(), &pos);
    EXPECT_GE(n, 0);
    return n > 0 ? std::string(buf.data(), static_cast<size_t>(n)) : std::string();
  }

  // Only the block of the neighbour with this identifier line.
  static std::string block_of(const std::string& report, const std::string& id_line) {
    const size_t id = report.find(id_line);
    if (id == std::string::npos) return {};
    const size_t start = report.rfind(kSeparator, id);
    const size_t end = report.find(kSeparator, id);
    return report.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }
};

// 153 400 ticks of hold time left: a 180-second ttl, 26.6 seconds later.
constexpr ulong kElapsedMs = 26600;

TEST_F(ReportFromFrames, DetailExample) {
  ASSERT_TRUE(sim::receive("eth0", full_example_frame()));
  sim::advance_ms(kElapsedMs);
  EXPECT_EQ(read_handler(tav_dump_cache), kDetailExample);
}

TEST_F(ReportFromFrames, DetailPlainExample) {
  ASSERT_TRUE(sim::receive("eth0", plain_example_frame()));
  sim::advance_ms(kElapsedMs);
  EXPECT_EQ(read_handler(tav_dump_cache), kDetailPlainExample);
}

TEST_F(ReportFromFrames, MibExample) {
  learn_others_until(5);
  ASSERT_TRUE(sim::receive("eth0", full_example_frame()));
  sim::advance_ms(kElapsedMs);
  EXPECT_EQ(block_of(read_handler(tav_dump_cache_mib), "\ntavCacheDeviceId: SW-CORE-1\n"), kMibExample);
}

TEST_F(ReportFromFrames, ReadThroughTheProcFiles) {
  ASSERT_TRUE(sim::receive("eth0", full_example_frame()));
  sim::advance_ms(kElapsedMs);
  const sim::ReadResult detail = sim::read_file("/proc/net/tav/cache_dump");
  EXPECT_EQ(detail.data, kDetailExample);
  EXPECT_EQ(detail.status, static_cast<long>(kDetailExample.size()));
  const sim::ReadResult mib = sim::read_file("/proc/net/tav/cache_dump_mib");
  EXPECT_NE(mib.data.find("\ntavCacheDeviceId: SW-CORE-1\n"), std::string::npos);
  EXPECT_EQ(sim::read_file("/proc/net/tav/cache_dump", 1).status, -EINVAL);
}

// The largest entries that frames can make the module store, read through both handlers
// into buffers of exactly the report's size.
struct LargeFrameCase {
  const char* name;
  Bytes tlvs;
};

Bytes many_ip_addresses(int n) {
  std::vector<Bytes> subfields;
  for (int i = 0; i < n; i++) subfields.push_back(ip_subfield(10, 1, static_cast<uchar>(i >> 8), static_cast<uchar>(i)));
  return address_tlv(subfields);
}
Bytes many_clns_addresses(int n) {
  std::vector<Bytes> subfields;
  for (int i = 0; i < n; i++) subfields.push_back(clns_subfield(Bytes(21, static_cast<uchar>(i))));
  return address_tlv(subfields);
}
Bytes named(const std::string& id, const Bytes& rest) {
  return concat({tlv(DeviceID, id), tlv(PortID, "Gi0/1"), tlv(Platform, "PLAT-A1"), rest});
}

const LargeFrameCase kLargeFrames[] = {
    {"device id of 1480", named(std::string(1480, 'N'), {})},
    {"160 ip addresses", named("MANY-IP", many_ip_addresses(160))},
    {"55 clns addresses", named("MANY-CLNS", many_clns_addresses(55))},
    {"40 protocol hellos", named("MANY-HELLOS", many_hellos(40))},
    {"name, version and hellos", named(std::string(700, 'M'),
                                       concat({tlv(Version, std::string(300, 'v')), many_hellos(15),
                                               tlv(TAV_GRM_MGMT_DOMAIN_TYPE, std::string(32, 'd'))}))},
};

TEST_F(ReportFromFrames, LargestEntriesFromFrames) {
  for (const auto& c : kLargeFrames) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(sim::receive("eth0", tavtest::frame(tavtest::pdu(1, 180, c.tlvs))));
  }
  ASSERT_EQ(tav_cache_entries, static_cast<int>(std::size(kLargeFrames)));
  for (auto handler : {tav_dump_cache, tav_dump_cache_mib}) {
    const std::string report = read_handler(handler);
    EXPECT_EQ(count_of(report, kSeparator), std::size(kLargeFrames));
    EXPECT_LE(report.size(), std::size(kLargeFrames) * (TAV_DUMP_ENTRY_ROOM - 1));
    std::vector<char> exact(std::size(kLargeFrames) * TAV_DUMP_ENTRY_ROOM);
    loff_t pos = 0;
    EXPECT_EQ(handler(nullptr, exact.data(), exact.size(), &pos), static_cast<ssize_t>(report.size()));
  }
}

}  // namespace
}  // namespace reporttest
