// The appliance as its users see it: interfaces present before the module loads, settings
// and commands written to the files, frames handed to the receive path, reports and the
// log read back as text.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "host/sim.h"
#include "support/module_fixture.h"
#include "support/tav_frames.h"
#include "tav.h"
#include "tav_nt.h"

namespace cacheaccept {

using tavtest::be32;
using tavtest::Bytes;
using tavtest::bytes_of;
using tavtest::concat;
using tavtest::frame;
using tavtest::pdu;
using tavtest::tlv;
using tavtest::address_tlv;
using tavtest::clns_subfield;
using tavtest::hello_tlv;
using tavtest::ip_subfield;
using tavtest::many_hellos;
using tavtest::snap_subfield;

inline constexpr char kCtl[] = "/proc/net/tav/ctl_cmd";
inline constexpr char kTraffic[] = "/proc/net/tav/traffic";
inline constexpr char kCacheDump[] = "/proc/net/tav/cache_dump";
inline constexpr char kCacheDumpMib[] = "/proc/net/tav/cache_dump_mib";
inline const std::string kSeparator = "\n-------------------------";

// The twelve counters in the order the report prints them.
struct Traffic {
  ulong output, input, hdr_syntax, chksum, encaps, no_memory, invalid, fragmented, v1_output,
      v1_input, v2_output, v2_input;
};

inline std::string traffic_text(const Traffic& t) {
  char text[512];
  std::snprintf(text, sizeof text,
                "\nTAV counters :"
                "\n\tTotal packets Output: %lu, Input: %lu"
                "\n\tHdr syntax: %lu, Chksum error: %lu, Encaps failed: %lu"
                "\n\tNo memory: %lu, Invalid packet: %lu, Fragmented: %lu"
                "\n\tTAV version 1 advertisements Output: %lu, Input: %lu"
                "\n\tTAV version 2 advertisements Output: %lu, Input: %lu\n",
                t.output, t.input, t.hdr_syntax, t.chksum, t.encaps, t.no_memory, t.invalid,
                t.fragmented, t.v1_output, t.v1_input, t.v2_output, t.v2_input);
  return text;
}

// Reads the traffic file to its end, as cat does, and checks the text's exact form.
inline Traffic read_traffic() {
  const sim::ReadResult r = sim::read_file(kTraffic, 0, 4096);
  Traffic t{};
  const int got = std::sscanf(
      r.data.c_str(),
      "\nTAV counters :\n\tTotal packets Output: %lu, Input: %lu\n\tHdr syntax: %lu, Chksum error: "
      "%lu, Encaps failed: %lu\n\tNo memory: %lu, Invalid packet: %lu, Fragmented: %lu\n\tTAV "
      "version 1 advertisements Output: %lu, Input: %lu\n\tTAV version 2 advertisements Output: "
      "%lu, Input: %lu",
      &t.output, &t.input, &t.hdr_syntax, &t.chksum, &t.encaps, &t.no_memory, &t.invalid,
      &t.fragmented, &t.v1_output, &t.v1_input, &t.v2_output, &t.v2_input);
  EXPECT_EQ(got, 12) << r.data;
  EXPECT_EQ(r.data, traffic_text(t));
  EXPECT_EQ(sim::read_file(kTraffic, r.status, 4096).status, 0);
  EXPECT_EQ(t.encaps, 0u);
  EXPECT_EQ(t.fragmented, 0u);
  EXPECT_EQ(t.v2_output, 0u);
  return t;
}

// What the receive side counts.
struct Rx {
  ulong input = 0, v1_input = 0, v2_input = 0, hdr_syntax = 0, chksum = 0, invalid = 0, no_memory = 0;
  bool operator==(const Rx&) const = default;
};
inline Rx rx_of(const Traffic& t) {
  return {t.input, t.v1_input, t.v2_input, t.hdr_syntax, t.chksum, t.invalid, t.no_memory};
}
inline std::ostream& operator<<(std::ostream& os, const Rx& r) {
  return os << "input " << r.input << " v1 " << r.v1_input << " v2 " << r.v2_input << " hdr "
            << r.hdr_syntax << " chksum " << r.chksum << " invalid " << r.invalid << " nomem "
            << r.no_memory;
}

// The values of every line that starts with `label` ("\nDevice ID: " and the like).
inline std::vector<std::string> values_of(const std::string& report, const std::string& label) {
  std::vector<std::string> out;
  for (size_t at = report.find(label); at != std::string::npos; at = report.find(label, at + 1)) {
    const size_t from = at + label.size();
    out.push_back(report.substr(from, report.find('\n', from) - from));
  }
  return out;
}

// A neighbour's advertisement with just its identity and whatever else is given.
inline Bytes neighbour(std::string_view id, std::string_view port, const Bytes& extra = {}, uchar ttl = 180,
                       uchar version = 1) {
  return frame(pdu(version, ttl, concat({tlv(DeviceID, id), tlv(PortID, port), extra})));
}

// One read of a neighbour report from its start, as cat does (it takes the whole report).
inline std::string read_report(const char* path, size_t len = 65536) {
  const sim::ReadResult r = sim::read_file(path, 0, len);
  EXPECT_GE(r.status, 0) << path;
  return r.data;
}

// eth0 (index 1) and eth1 (index 2) exist before the module loads; user space then sets a
// platform text and switches the protocol on, and clears the counters of the first send.
class Appliance : public ::testing::Test {
 protected:
  virtual int dev_debug() const { return 0; }
  virtual int max_neighbours() const { return TAV_DEFAULT_MAX_NEIGHBOURS; }

  void SetUp() override {
    tavtest::fresh_host(dev_debug());
    tav_max_neighbours = max_neighbours();
    sim::add_interface({.name = "eth0", .ipv4 = "192.0.2.1"});
    sim::add_interface({.name = "eth1", .ipv4 = "192.0.2.2"});
    ASSERT_EQ(init_module(), 0);
    loaded_ = true;
    ASSERT_GT(sim::write_file("/proc/sys/net/tav/tav_tlv_platform", "PLAT-LOCAL"), 0);
    ASSERT_GT(sim::write_file("/proc/sys/net/tav/tav_global_run", "1"), 0);
    ctl(TAV_CLEAR_COUNTERS);
    sim::take_sent();
    sim::take_log();
  }

  void TearDown() override {
    sim::clear_faults();
    if (loaded_) cleanup_module();
    tav_dev_debug = 0;
    tav_max_neighbours = TAV_DEFAULT_MAX_NEIGHBOURS;
    EXPECT_EQ(sim::allocations_outstanding(), 0);
  }

  static void ctl(int command) { EXPECT_GT(sim::write_file(kCtl, std::to_string(command)), 0); }
  static void receive(std::string_view dev, const Bytes& bytes) { EXPECT_TRUE(sim::receive(dev, bytes)); }
  static std::vector<std::string> listed() { return values_of(read_report(kCacheDump), "\nDevice ID: "); }
  static Rx rx() { return rx_of(read_traffic()); }

  bool loaded_ = false;
};

// The same appliance loaded with tav_dev_debug=1.
class TracingAppliance : public Appliance {
 protected:
  int dev_debug() const override { return 1; }
};

// A test case's name made of letters, digits and underscores.
inline std::string case_name(std::string name) {
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

// Whether `wanted` appear in `log` in this order, other lines between them allowed.
inline bool in_order(const std::vector<std::string>& log, const std::vector<std::string>& wanted) {
  size_t next = 0;
  for (const auto& line : log) {
    if (next < wanted.size() && line == wanted[next]) next++;
  }
  return next == wanted.size();
}

}  // namespace cacheaccept
