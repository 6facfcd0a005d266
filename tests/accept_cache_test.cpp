// The neighbour cache as a user sees it: frames handed to the receive path, judged by the
// traffic counters, the log lines and the reports read from /proc/net/tav.
#include <string>
#include <vector>

#include "accept_cache_support.h"

namespace cacheaccept {
namespace {

const Bytes kIdentity = concat({tlv(DeviceID, "R1"), tlv(PortID, "Gi0/1")});

Bytes corrupt(Bytes bytes, size_t at) {
  bytes[at] ^= 0x40;
  return bytes;
}

// ---------------------------------------------------------------------------------------
// Intake: what each kind of frame counts, logs and leaves in the table.

struct IntakeCase {
  const char* name;
  Bytes frame;
  Rx counted;
  std::vector<std::string> log;  // with event debugging on
  std::vector<std::string> listed;
};

std::vector<IntakeCase> intake_cases() {
  const Bytes good = pdu(1, 180, kIdentity);
  const std::string good_len = std::to_string(good.size());
  const Bytes accepted_v1_log_free = neighbour("R1", "Gi0/1");
  return {
      {"not a TAV frame", frame(good, {2, 0, 0, 0, 0, 9}, {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x0C, 0x20, 0x01}), {}, {}, {}},
      {"shorter than the SNAP part", frame({}, {2, 0, 0, 0, 0, 9}, {0xAA, 0xAA, 0x03}), {}, {}, {}},
      {"three bytes after the SNAP part", frame({1, 180, 0}), {.hdr_syntax = 1},
       {"<7>TAV-EV: eth0 TAV packet len (3) less than min header len (4)\n"}, {}},
      {"version 0", frame(pdu(0, 180, kIdentity)), {.hdr_syntax = 1},
       {"<7>TAV-EV: unknown advertisement version (0) in header\n"}, {}},
      {"version 3", frame(pdu(3, 180, kIdentity)), {.hdr_syntax = 1},
       {"<7>TAV-EV: unknown advertisement version (3) in header\n"}, {}},
      {"corrupted TLV byte", frame(corrupt(good, 9)), {.chksum = 1},
       {"<7>TAV-EV: Bad checksum in header, pak_len = " + good_len + "\n"}, {}},
      {"corrupted ttl", frame(corrupt(good, 1)), {.chksum = 1},
       {"<7>TAV-EV: Bad checksum in header, pak_len = " + good_len + "\n"}, {}},
      {"header alone", frame(pdu(1, 180, {})), {.invalid = 1},
       {"<7>TAV-EV: Device ID information is missing in packet\n"}, {}},
      {"zero fill after the TLVs", frame(pdu(1, 180, concat({kIdentity, Bytes(6, 0)}))), {.invalid = 1},
       {"<7>TAV-EV: Received item (type : 0) with length of zero\n"}, {}},
      {"last TLV longer than the rest", frame(pdu(1, 180, concat({kIdentity, tlv(Platform, bytes_of("P"), 6)}))),
       {.invalid = 1}, {"<7>TAV-EV: Invalid TLV portion\n"}, {}},
      {"no device ID", frame(pdu(1, 180, tlv(PortID, "Gi0/1"))), {.invalid = 1},
       {"<7>TAV-EV: Device ID information is missing in packet\n"}, {}},
      {"code 24 is unrecognised but accepted", frame(pdu(1, 180, concat({kIdentity, tlv(24, "x")}))),
       {.input = 1, .v1_input = 1}, {"<7>TAV-EV: Unrecognized type (0x18) seen in TLV\n"}, {"R1"}},
      {"code 0 is unrecognised but accepted", frame(pdu(1, 180, concat({tlv(0, "x"), kIdentity}))),
       {.input = 1, .v1_input = 1}, {"<7>TAV-EV: Unrecognized type (0x0) seen in TLV\n"}, {"R1"}},
      {"codes 7, 12 and 23 pass silently",
       frame(pdu(1, 180, concat({kIdentity, tlv(7, "x"), tlv(12, "y"), tlv(23, "z")}))),
       {.input = 1, .v1_input = 1}, {}, {"R1"}},
      {"version 1", accepted_v1_log_free, {.input = 1, .v1_input = 1}, {}, {"R1"}},
      {"version 2", neighbour("R1", "Gi0/1", {}, 180, 2), {.input = 1, .v2_input = 1}, {}, {"R1"}},
      {"odd PDU length", frame(pdu(1, 180, tlv(DeviceID, "R1X"))), {.input = 1, .v1_input = 1}, {}, {"R1X"}},
      {"empty device ID", frame(pdu(1, 180, tlv(DeviceID, ""))), {.input = 1, .v1_input = 1}, {}, {""}},
  };
}

class Intake : public Appliance, public ::testing::WithParamInterface<IntakeCase> {};

TEST_P(Intake, CountsLogsAndLearns) {
  const IntakeCase& c = GetParam();
  ctl(TAV_EVENT_DEBUG_ON);
  sim::take_log();
  receive("eth0", c.frame);
  EXPECT_EQ(sim::take_log(), c.log);
  EXPECT_EQ(rx(), c.counted);
  EXPECT_EQ(listed(), c.listed);
}

INSTANTIATE_TEST_SUITE_P(Frames, Intake, ::testing::ValuesIn(intake_cases()), [](const auto& info) { return case_name(info.param.name); });

// Without the event flag no failure writes a line; the counters move all the same.
TEST_F(Appliance, FailuresAreSilentWithoutTheEventFlag) {
  for (const auto& c : intake_cases()) receive("eth0", c.frame);
  EXPECT_TRUE(sim::take_log().empty());
  EXPECT_EQ(rx(), (Rx{.input = 7, .v1_input = 6, .v2_input = 1, .hdr_syntax = 3, .chksum = 2, .invalid = 4}));
}

// The display name of the interface, from the map, in the intake's and removal's lines.
TEST_F(Appliance, LinesNameTheInterfaceByItsDisplayName) {
  ASSERT_GT(sim::write_file("/proc/sys/net/tav/tav_interfaces", "0 Ethernet 1/0#1 Ethernet 2/0#"), 0);
  ctl(TAV_EVENT_DEBUG_ON);
  ctl(TAV_PKT_DEBUG_ON);
  sim::take_log();
  receive("eth1", frame({1, 180, 0}));
  receive("eth1", neighbour("R1", "Gi0/1"));
  receive("eth1", neighbour("R1", "Gi0/1"));
  const auto log = sim::take_log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], "<7>TAV-EV: Ethernet2/0 TAV packet len (3) less than min header len (4)\n");
  EXPECT_EQ(log[1], "<7>TAV-PA: Packet received from R1 on interface Ethernet2/0 **Entry NOT found in cache**\n");
  EXPECT_EQ(log[2], "<7>TAV-PA: Packet received from R1 on interface Ethernet2/0 **Entry  found in cache**\n");
  sim::set_up("eth1", false);
  bool removal_line = false;
  for (const auto& line : sim::take_log()) {
    if (line.starts_with("<7>TAV-EV: Remove entry for R1 (0x")) {
      removal_line = true;
      EXPECT_TRUE(line.ends_with("), on interface Ethernet2/0\n")) << line;
    }
  }
  EXPECT_TRUE(removal_line);
  EXPECT_TRUE(listed().empty());
}

// ---------------------------------------------------------------------------------------
// The Address TLV, judged by the address lines of the detail report. The neighbour is
// known with 10.9.9.9 before each case.

struct AddressCase {
  const char* name;
  Bytes extra;  // the second advertisement's TLVs after the identity
  std::string lines;
  Rx counted;  // for the second advertisement
  std::vector<std::string> log;
};

std::string address_lines(const std::string& report) {
  const size_t from = report.find("\nEntry address(es): ");
  const size_t to = report.find("\nPlatform: ");
  if (from == std::string::npos || to == std::string::npos) return "<missing>";
  return report.substr(from + 20, to - from - 20);
}

std::vector<AddressCase> address_cases() {
  const Bytes nsap21 = {0x49, 0x00, 0x01, 0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0x44, 0x44,
                        0x55, 0x55, 0x66, 0x66, 0x77, 0x77, 0x88, 0x88, 0x99, 0x00};
  const Rx one = {.input = 1, .v1_input = 1};
  const Rx one_invalid = {.input = 1, .v1_input = 1, .invalid = 1};
  return {
      {"own address", address_tlv({ip_subfield(192, 0, 2, 17)}), "\n  IP address: 192.0.2.17", one, {}},
      {"count 0 empties the list", address_tlv(0, {ip_subfield(192, 0, 2, 17)}), "", one, {}},
      {"no Address TLV keeps the list", {}, "\n  IP address: 10.9.9.9", one, {}},
      {"count 3 with two sub-fields",
       address_tlv(3, {ip_subfield(192, 0, 2, 17), ip_subfield(192, 0, 2, 18)}),
       "\n  IP address: 192.0.2.17\n  IP address: 192.0.2.18", one, {}},
      {"count 1 with two sub-fields", address_tlv(1, {ip_subfield(192, 0, 2, 17), ip_subfield(192, 0, 2, 18)}),
       "\n  IP address: 192.0.2.17", one, {}},
      {"IP address of 16 bytes is skipped by 9",
       address_tlv(2, {Bytes{0x01, 0x01, 0xCC, 0x00, 0x10, 1, 2, 3, 4}, ip_subfield(192, 0, 2, 18)}),
       "\n  IP address: 192.0.2.18", one_invalid, {"<7>TAV-EV: Invalid IP address length (16)\n"}},
      {"CLNS of 21 bytes", address_tlv({clns_subfield(nsap21)}),
       "\n  CLNS address: 000111.1122.2233.3344.4455.5566.6677.7788.8899.00", one, {}},
      {"CLNS of 22 bytes is rejected", address_tlv({clns_subfield(Bytes(22, 0x49)), ip_subfield(192, 0, 2, 18)}),
       "\n  IP address: 192.0.2.18", one_invalid, {"<7>TAV-EV: Invalid CLNS address length (22)\n"}},
      {"families mixed, packed in order",
       address_tlv({ip_subfield(192, 0, 2, 17), snap_subfield(0x6003, {0x04, 0x11}), snap_subfield(0x809B, {0, 0x2A, 7}),
                    snap_subfield(0x8137, Bytes(10, 0x5A)), clns_subfield({0x01, 0x02, 0x03, 0x04, 0x05}),
                    ip_subfield(192, 0, 2, 18)}),
       "\n  IP address: 192.0.2.17\n  CLNS address: 020304.05\n  IP address: 192.0.2.18", one, {}},
      // Skipped by its fixed 14 bytes, whatever its length says: the next sub-field is read
      // at its last address byte, protocol type 3, which stops the decoding.
      {"DECnet address of 3 bytes", address_tlv({snap_subfield(0x6003, {1, 2, 3}), ip_subfield(192, 0, 2, 18)}),
       "\n  IP address: 10.9.9.9", one_invalid, {"<7>TAV-EV: Invalid DECnet address length (3)\n"}},
      {"protocol type 3 keeps the old list",
       address_tlv(2, {ip_subfield(192, 0, 2, 17), Bytes{0x03, 0x01, 0xCC, 0x00, 0x00}}), "\n  IP address: 10.9.9.9",
       one, {}},
      {"negative count is no memory", address_tlv(-1, {ip_subfield(192, 0, 2, 17)}), "\n  IP address: 10.9.9.9",
       {.input = 1, .v1_input = 1, .no_memory = 1}, {"<3> *ERROR* %No memory available\n"}},
  };
}

class AddressTlv : public Appliance, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(AddressTlv, GivesTheAddressLines) {
  const AddressCase& c = GetParam();
  receive("eth0", neighbour("R1", "Gi0/1", address_tlv({ip_subfield(10, 9, 9, 9)})));
  ctl(TAV_CLEAR_COUNTERS);
  ctl(TAV_EVENT_DEBUG_ON);
  sim::take_log();
  receive("eth0", neighbour("R1", "Gi0/1", c.extra));
  EXPECT_EQ(sim::take_log(), c.log);
  EXPECT_EQ(rx(), c.counted);
  EXPECT_EQ(address_lines(read_report(kCacheDump)), c.lines);
}

INSTANTIATE_TEST_SUITE_P(Tlvs, AddressTlv, ::testing::ValuesIn(address_cases()), [](const auto& info) { return case_name(info.param.name); });

// ---------------------------------------------------------------------------------------
// Ageing. A neighbour heard with a ttl of 20 s is shown until its expiry tick, which it
// survives, and is removed at the next tick, when its hold time has run out.

struct AgerCase {
  ulong later_ms;
  const char* holdtime;  // the report's line, or null when the entry is not shown
  bool in_table;         // a fresh advertisement finds it
};

class Ageing : public Appliance, public ::testing::WithParamInterface<AgerCase> {};

TEST_P(Ageing, ShowsKeepsOrRemoves) {
  const AgerCase& c = GetParam();
  receive("eth0", neighbour("R1", "Gi0/1", {}, 20));
  ctl(TAV_ADJ_DEBUG_ON);
  ctl(TAV_PKT_DEBUG_ON);
  sim::take_log();
  sim::advance_ms(c.later_ms);
  const auto ager_log = sim::take_log();
  const std::vector<std::string> holdtimes = values_of(read_report(kCacheDump), "\nHoldtime : ");
  EXPECT_EQ(holdtimes, c.holdtime ? std::vector<std::string>{c.holdtime} : std::vector<std::string>{});
  if (c.in_table) {
    EXPECT_TRUE(ager_log.empty());
  } else {
    ASSERT_EQ(ager_log.size(), 1u);
    EXPECT_TRUE(ager_log[0].starts_with("<7>TAV-AD: Aging entry for R1 (0x")) << ager_log[0];
    EXPECT_TRUE(ager_log[0].ends_with("), on interface eth0\n")) << ager_log[0];
  }
  receive("eth0", neighbour("R1", "Gi0/1", {}, 20));
  const std::string found = c.in_table ? "" : "NOT";
  EXPECT_EQ(sim::take_log(), std::vector<std::string>{"<7>TAV-PA: Packet received from R1 on interface eth0 "
                                                      "**Entry " + found + " found in cache**\n"});
}

INSTANTIATE_TEST_SUITE_P(Times, Ageing,
                         ::testing::Values(AgerCase{0, "20 sec", true}, AgerCase{10999, "9 sec", true},
                                           AgerCase{19999, "0 sec", true}, AgerCase{20000, "0 sec", true},
                                           AgerCase{20001, nullptr, false}, AgerCase{29999, nullptr, false},
                                           AgerCase{30000, nullptr, false}, AgerCase{45000, nullptr, false}),
                         [](const auto& info) { return "after_" + std::to_string(info.param.later_ms) + "_ms"; });

// A ttl of 0 is gone at the next ager run once time has moved.
TEST_F(Appliance, TtlZeroGoesAtTheNextAgerRun) {
  sim::advance_ms(5000);
  receive("eth0", neighbour("R1", "Gi0/1", {}, 0));
  EXPECT_EQ(values_of(read_report(kCacheDump), "\nHoldtime : "), std::vector<std::string>{"0 sec"});
  ctl(TAV_PKT_DEBUG_ON);
  sim::advance_ms(5000);
  sim::take_log();
  receive("eth0", neighbour("R1", "Gi0/1", {}, 0));
  EXPECT_EQ(sim::take_log(), std::vector<std::string>{"<7>TAV-PA: Packet received from R1 on interface eth0 "
                                                      "**Entry NOT found in cache**\n"});
}

// ---------------------------------------------------------------------------------------
// Device numbers, as the MIB report shows them.

struct Heard {
  const char* dev;
  const char* id;
  const char* port;  // null: no port-ID TLV
};

// (interface index, device index, device ID, port) of every MIB block, in report order.
std::vector<std::string> mib_keys() {
  const std::string mib = read_report(kCacheDumpMib);
  const auto ifs = values_of(mib, "\ntavCacheIfIndex: ");
  const auto nums = values_of(mib, "\ntavCacheDeviceIndex: ");
  const auto ids = values_of(mib, "\ntavCacheDeviceId: ");
  const auto ports = values_of(mib, "\ntavCacheDevicePort: ");
  std::vector<std::string> keys;
  for (size_t i = 0; i < ids.size(); i++) keys.push_back(ifs[i] + " " + nums[i] + " " + ids[i] + " " + ports[i]);
  return keys;
}

void hear(const Heard& h) {
  const Bytes tlvs = h.port ? concat({tlv(DeviceID, h.id), tlv(PortID, h.port)}) : tlv(DeviceID, h.id);
  EXPECT_TRUE(sim::receive(h.dev, frame(pdu(1, 180, tlvs))));
}

TEST_F(Appliance, DeviceNumbersFollowTheNeighbourPort) {
  const Heard heard[] = {
      {"eth0", "R1", "Gi1/10"},  // 1
      {"eth0", "R2", "Gi0/1"},   // 2
      {"eth1", "R1", "Gi1/10"},  // the same port on eth1: 1 again
      {"eth1", "R2", "Gi0/10"},  // Gi0/1 does not begin with Gi0/10: 3
      {"eth0", "R3", "Gi1/10"},  // 4
      {"eth1", "R3", "Gi1/1"},   // Gi1/10 begins with Gi1/1: 4
      {"eth0", "R1", nullptr},   // no port: the eth0 entry of R1, whatever its port
  };
  for (const auto& h : heard) hear(h);
  // Buckets: R2 0x60, R3 0x61, R1 0x63; in a chain the newest first.
  EXPECT_EQ(mib_keys(), (std::vector<std::string>{"2 3 R2 Gi0/10", "1 2 R2 Gi0/1", "2 4 R3 Gi1/1",
                                                   "1 4 R3 Gi1/10", "2 1 R1 Gi1/10", "1 1 R1 Gi1/10"}));
  ctl(TAV_CLEAR_TABLE);
  hear({"eth1", "R9", "p"});
  hear({"eth0", "R8", "p"});
  EXPECT_EQ(mib_keys(), (std::vector<std::string>{"1 2 R8 p", "2 1 R9 p"}));
}

// ---------------------------------------------------------------------------------------
// The version rule: a neighbour last heard in version 2 is not changed by version 1 until
// its entry has expired; the frame is counted all the same.

struct VersionStep {
  ulong after_ms;
  uchar version;
  uchar ttl;
  const char* platform;
  const char* shown_version;
  const char* shown_platform;
  const char* holdtime;
};

TEST_F(Appliance, OlderVersionWaitsForTheEntryToExpire) {
  const VersionStep steps[] = {
      {0, 2, 5, "PLAT-V2", "2", "PLAT-V2", "5 sec"},
      {1000, 1, 180, "PLAT-V1", "2", "PLAT-V2", "4 sec"},  // ignored
      {3999, 1, 180, "PLAT-V1", "2", "PLAT-V2", "0 sec"},  // one tick left: still ignored
      {1, 1, 180, "PLAT-V1", "1", "PLAT-V1", "180 sec"},   // expires now: applied
      {1000, 2, 30, "PLAT-V2B", "2", "PLAT-V2B", "30 sec"},  // a newer version always applies
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.shown_platform);
    sim::advance_ms(s.after_ms);
    receive("eth0", frame(pdu(s.version, s.ttl, concat({kIdentity, tlv(Platform, s.platform)}))));
    const std::string report = read_report(kCacheDump);
    EXPECT_EQ(values_of(report, "\nadvertisement version: "), std::vector<std::string>{s.shown_version});
    EXPECT_EQ(values_of(report, "\nPlatform: "),
              std::vector<std::string>{std::string(s.shown_platform) + ",  Capabilities: "});
    EXPECT_EQ(values_of(report, "\nHoldtime : "), std::vector<std::string>{s.holdtime});
  }
  EXPECT_EQ(rx(), (Rx{.input = 5, .v1_input = 3, .v2_input = 2}));
}

// ---------------------------------------------------------------------------------------
// Interface events and the clear command.

TEST_F(Appliance, DownOrGoneInterfaceTakesItsNeighbours) {
  receive("eth0", neighbour("R1", "p"));
  receive("eth1", neighbour("R1", "p"));
  receive("eth1", neighbour("R2", "p"));
  ctl(TAV_EVENT_DEBUG_ON);
  sim::take_log();
  sim::set_up("eth1", false);
  std::vector<std::string> removed;
  for (const auto& line : sim::take_log()) {
    if (line.starts_with("<7>TAV-EV: Remove entry for ")) removed.push_back(line.substr(28, 2));
  }
  EXPECT_EQ(removed, (std::vector<std::string>{"R2", "R1"}));
  EXPECT_EQ(values_of(read_report(kCacheDump), "\nInterface: "),
            std::vector<std::string>{"eth0,  Port ID (outgoing port): p"});
  sim::remove_interface("eth0");
  EXPECT_TRUE(listed().empty());
  EXPECT_EQ(read_report(kCacheDump), "");
}

TEST_F(Appliance, ClearCommandDeletesEveryEntryWithItsLine) {
  receive("eth0", neighbour("R1", "p"));
  receive("eth1", neighbour("R2", "p"));
  ctl(TAV_ADJ_DEBUG_ON);
  sim::take_log();
  ctl(TAV_CLEAR_TABLE);
  EXPECT_EQ(sim::take_log(), (std::vector<std::string>{"<7>TAV-AD: Deleted table entry for R2, interface eth1\n",
                                                       "<7>TAV-AD: Deleted table entry for R1, interface eth0\n"}));
  EXPECT_TRUE(listed().empty());
  EXPECT_EQ(rx(), (Rx{.input = 2, .v1_input = 2}));
}

// ---------------------------------------------------------------------------------------
// Memory running out while a neighbour is learnt. The (n+1)th allocation of the frame and
// every one after it fail: the entry, its device ID, its address list, its version text.

struct NoMemoryCase {
  long fail_after;
  ulong no_memory;
  ulong input;
  std::vector<std::string> listed;
  std::string addresses;
};

class NoMemory : public Appliance, public ::testing::WithParamInterface<NoMemoryCase> {};

TEST_P(NoMemory, CountsLogsAndKeepsTheTableSound) {
  const NoMemoryCase& c = GetParam();
  sim::fail_alloc_after(c.fail_after);
  receive("eth0", neighbour("R1", "Gi0/1", concat({address_tlv({ip_subfield(192, 0, 2, 17)}), tlv(Version, "v1")})));
  sim::clear_faults();
  EXPECT_EQ(sim::take_log(), std::vector<std::string>(c.no_memory, "<3> *ERROR* %No memory available\n"));
  EXPECT_EQ(rx(), (Rx{.input = c.input, .v1_input = c.input, .no_memory = c.no_memory}));
  const std::string report = read_report(kCacheDump);
  EXPECT_EQ(values_of(report, "\nDevice ID: "), c.listed);
  if (!c.listed.empty()) {
    EXPECT_EQ(address_lines(report), c.addresses);
  }
}

INSTANTIATE_TEST_SUITE_P(Allocations, NoMemory,
                         ::testing::Values(NoMemoryCase{0, 1, 0, {}, ""}, NoMemoryCase{1, 3, 1, {}, ""},
                                           NoMemoryCase{2, 2, 1, {"R1"}, ""},
                                           NoMemoryCase{3, 1, 1, {"R1"}, "\n  IP address: 192.0.2.17"},
                                           NoMemoryCase{4, 0, 1, {"R1"}, "\n  IP address: 192.0.2.17"}),
                         [](const auto& info) { return "allocation_" + std::to_string(info.param.fail_after + 1); });

// A known neighbour whose new address list cannot be had keeps its old one.
TEST_F(Appliance, KnownNeighbourKeepsWhatCouldNotBeReplaced) {
  receive("eth0", neighbour("R1", "Gi0/1", concat({address_tlv({ip_subfield(10, 9, 9, 9)}), tlv(Version, "v1")})));
  sim::fail_alloc_after(0);
  receive("eth0", neighbour("R1", "Gi0/1", address_tlv({ip_subfield(192, 0, 2, 17)})));
  sim::clear_faults();
  EXPECT_EQ(address_lines(read_report(kCacheDump)), "\n  IP address: 10.9.9.9");
  EXPECT_EQ(rx(), (Rx{.input = 2, .v1_input = 2, .no_memory = 1}));
}

// ---------------------------------------------------------------------------------------
// Developer traces with tav_dev_debug=1 at load time.

TEST_F(TracingAppliance, LearningANeighbourTracesEachStep) {
  receive("eth0", neighbour("R1", "Gi0/1", address_tlv({ip_subfield(192, 0, 2, 17)})));
  const auto log = sim::take_log();
  EXPECT_TRUE(in_order(log, {"tav_handle_packet() got packet\n",
                             "tav_handle_packet() tavhdr->version 1\n",
                             "tav_handle_packet() Packet checksum\n",
                             "tav_handle_packet() item_code 1\n",
                             "tav_handle_packet() TAV_DEVICE_NAME\n",
                             "tav_handle_packet() item_code 3\n",
                             "tav_handle_packet() TAV_PORT_ID_TYPE\n",
                             "tav_handle_packet() item_code 2\n",
                             "tav_handle_packet() port_id_item\n",
                             "tav_insert_packet_info() cache_entry->ad_version 1\n",
                             "tav_protocal_hello_entry_queue_purge(): Begin\n",
                             "tav_insert_packet_info(): tlv_code 1\n",
                             "tav_insert_packet_info(): call index tlv_code 1\n",
                             "tav_insert_packet_info(): tlv_code 3\n",
                             "tav_insert_packet_info(): call index tlv_code 3\n",
                             "tav_insert_packet_info(): tlv_code 2\n",
                             "tav_insert_packet_info(): call index tlv_code 2\n",
                             "tav_handl_address_info(): Begin\n",
                             "tav_handle_address_info() num_addr 1\n",
                             "tav_handle_address_info() num_addr 1 (?==0)\n",
                             "tav_handle_address_info() num_addr 1 (while num_addr > 0)\n",
                             "tav_handle_ip_address(): Begin\n",
                             "tav_handle_address_info() TAV_IP_NLPID tav_addr->num_addr 1 \n",
                             "tav_hash_insert(): Begin\n"}))
      << ::testing::PrintToString(log);
}

TEST_F(TracingAppliance, TracesOfRejectionsRemovalAndNoMemory) {
  receive("eth0", frame({1, 180, 0}));
  receive("eth0", frame(pdu(4, 180, kIdentity)));
  receive("eth0", frame(corrupt(pdu(1, 180, kIdentity), 8)));
  receive("eth0", frame(pdu(1, 180, tlv(PortID, "p"))));
  receive("eth0", frame(pdu(1, 180, concat({kIdentity, Bytes(4, 0)}))));
  receive("eth0", frame(pdu(1, 180, tlv(DeviceID, bytes_of("R1"), 9))));
  receive("eth0", frame(pdu(1, 180, concat({tlv(DeviceID, "R1"), tlv(30, "x")}))));
  sim::fail_alloc_after(0);
  receive("eth0", neighbour("R2", "p"));
  sim::clear_faults();
  sim::set_up("eth0", false);
  const auto log = sim::take_log();
  EXPECT_TRUE(in_order(log, {"tav_handle_packet(): TAV packet length is less than min\n",
                             "tav_handle_packet() !! unknown advertisement version\n",
                             "tav_handle_packet() !! Bad checksum in header\n",
                             "tav_handle_packet() Missing Device ID information\n",
                             "tav_handle_packet() Received zero length item\n",
                             "tav_handle_packet() Invalid TLV portion\n",
                             "tav_handle_packet() Unrecognized type in TLV\n",
                             "tav_handle_packet() !port_id_item\n",
                             "<3> *ERROR* %No memory available\n",
                             "tav_handle_packet: %%No memory available\n",
                             "tav_cache_remove_if(eth0): Begin\n"}))
      << ::testing::PrintToString(log);
}

}  // namespace
}  // namespace cacheaccept
