// Start, stop and the advertisement cycle as a user sees them: the log lines, the trace
// lines of a load with tav_dev_debug set, the frames sent and when they go out.
#include <algorithm>
#include <string>
#include <vector>

#include "accept_appliance.h"
#include "support/tav_frames.h"
#include "tav_nt.h"

namespace {

using namespace appliancetest;

// Whether `wanted` appears in `log` in this order, other lines between them allowed.
::testing::AssertionResult in_order(const std::vector<std::string>& log, const std::vector<std::string>& wanted) {
  auto at = log.begin();
  for (const auto& line : wanted) {
    at = std::find(at, log.end(), line);
    if (at == log.end()) return ::testing::AssertionFailure() << "missing or out of order: " << line;
    ++at;
  }
  return ::testing::AssertionSuccess();
}

const sim::InterfaceSpec kEth0{.name = "eth0", .mac = {0x02, 0, 0, 0, 0, 0x01}, .ipv4 = "192.0.2.10"};

// ---------------------------------------------------------------------------------------
// Start and stop.

TEST_F(Appliance, StartWritesTwoLinesAndStopNone) {
  load({kEth0, {.name = "eth10"}});  // eth10 is found by the replayed events, not the scan
  // The replayed register event holds the lock that eth10's all-multicast needs: expected,
  // so not an error.
  EXPECT_EQ(sim::take_log(), (std::vector<std::string>{"<6>Orvel Discovery Protocol\n",
                                                       "<6>Orvel Discovery Protocol Initialized \n"}));
  unload();
  EXPECT_TRUE(sim::take_log().empty());
}

TEST_F(Appliance, StartWithoutInterfacesWritesOnlyItsTwoLines) {
  load({});
  EXPECT_EQ(sim::take_log(), (std::vector<std::string>{"<6>Orvel Discovery Protocol\n",
                                                       "<6>Orvel Discovery Protocol Initialized \n"}));
}

TEST_F(Appliance, StartScanAndReplayTraceWithTheDebugParameter) {
  tav_dev_debug = 1;
  load({kEth0, {.name = "eth10"}, {.name = "lo"}});
  EXPECT_TRUE(in_order(sim::take_log(), {"<6>Orvel Discovery Protocol\n",
                                         "<6>Adding TAV support for device eth0\n",
                                         "tav_device_event(): Begin. Recieved event from eth0 device\n",
                                         "tav_device_event(): Begin. Recieved event from eth10 device\n",
                                         "<6>Adding TAV support for device eth10\n",
                                         "tav_add_device: [eth10] registers under the rtnl mutex; all-multicast once it is free\n",
                                         "tav_device_event(): Begin. Recieved event from lo device\n",
                                         "<6>Orvel Discovery Protocol Initialized \n"}));
  set("tav_tlv_platform", "MRX");
  set("tav_global_run", "1");
  sim::advance_ms(30000);
  EXPECT_TRUE(in_order(sim::take_log(), {"tav_enable_multicast: Received Multicast Timer Event\n",
                                         "tav_enable_multicast: Enabled Device [eth10] \n"}));
  sim::remove_interface("eth10");
  EXPECT_TRUE(in_order(sim::take_log(), {"tav_device_event(): Begin. Recieved event from eth10 device\n",
                                         "<6>Deleting TAV support for device eth10\n"}));
  sim::add_interface({.name = "eth11"});
  unload();
  EXPECT_TRUE(in_order(sim::take_log(), {"tav_cleanup: Freeing TAV Device eth11 \n",
                                         "tav_cleanup: Freeing TAV Device eth0 \n"}));
  tav_dev_debug = 0;
}

// A removed interface that the module never knew is named in an error line, always.
TEST_F(Appliance, UnknownInterfaceRemovalIsAnErrorLine) {
  load({});
  sim::add_interface({.name = "eth5"});
  sim::fail_alloc_after(0);
  sim::add_interface({.name = "eth6"});  // no memory: no record
  sim::clear_faults();
  sim::take_log();
  sim::remove_interface("eth6");
  EXPECT_EQ(sim::take_log(), std::vector<std::string>{"<3> *ERROR* Can't find device to remove [eth6]\n"});
}

// ---------------------------------------------------------------------------------------
// The encoder's trace lines: the steps in order, with the data they carry.

struct TraceCase {
  const char* what;
  std::vector<std::pair<const char*, const char*>> writes;
  std::vector<std::string> lines;
};

std::string builtin_version_line() {
  return std::string("tav packet info: version:  ") + VERSION + "\n";
}

std::vector<TraceCase> trace_cases() {
  return {
      {"worked example",
       {{"tav_hostname", "node1"}, {"tav_serial_num", "SN42"}, {"tav_tlv_version", "1.0"}},
       {"tav_start_timer: Registered Timer Event interval: 60 sec\n",
        "== start_tav(): Begin TAV advertisement==\n",
        "build_dev_specific_data() device name eth0\n",
        "build_dev_specific_data() tav_enabled\n",
        "tav_address_info(): Begin; device name eth0\n",
        "tav_address_info: ip address for eth0 (eth0): 192.0.2.10\n",
        "build_buffer() device->name eth0\n",
        "add_tav_header: holdtime 180\n",
        "add_device_id(): Begin. Device-ID TLV: 0x0001 \n",
        "add_device_id() hostname node1 serial_number SN42\n",
        "add_device_id(): DeviceID:  node1(SN42)\n",
        "add_address(): Begin. Address TLV: 0x0002; ip address: 192.0.2.10\n",
        "add_address_sub_field(): Begin. ProtocolID 1 = IP\n",
        "add_address_sub_field() ProtocolID 1\n",
        "add_address_sub_field() bProtocolType 1 (NLPID = 1)\n",
        "add_ip_info() bAddressLen 4\n",
        "add_ip_info() ip address: 192.0.2.10\n",
        "add_address_sub_field() add_ip_info() OK TAV_PROTOCOL_IP cc\n",
        "add_address() return 0\n",
        "add_port_id(): Begin. Port-ID TLV: 0x0003\n",
        "add_port_id(): PortID:  eth0\n",
        "add_capabilities(): Begin. Capabilities TLV: 0x0004\n",
        "add_capabilities() 10\n",
        "add_version(): Begin. Version TLV: 0x0005\n",
        "add_version : version  1.0\n",
        "add_platform(): Begin. Platform TLV: 0x0006\n",
        "add_platform(): Platform:  MRX\n",
        "update_tav_header()\n",
        "tav_checksum()\n",
        "send_tav_update: Sending Update to LLC on device: eth0\n"}},
      {"no serial number, mapped inline port",
       {{"tav_hostname", "edge"}, {"tav_interfaces", "0 InlinePort 1/0/wan#"}, {"tav_hold_time", "200"}},
       {"tav_mapif_hton: eth0 -> InlinePort1/0/wan\n",
        "tav_address_info: ip address for eth0 (InlinePort1/0/wan): 192.0.2.10\n",
        "add_tav_header: holdtime 200\n",
        "add_device_id() ## /proc/net/tav/tav_serial_num is empty\n",
        "add_device_id(): serial_number == NULL DeviceID:  edge\n",
        "add_port_id(): PortID:  InlinePort1/0/wan\n",
        "add_capabilities() 12\n",
        builtin_version_line()}},
  };
}

class EncoderTrace : public Appliance, public ::testing::WithParamInterface<TraceCase> {};

TEST_P(EncoderTrace, NamesEveryStepWithItsData) {
  const auto& c = GetParam();
  tav_dev_debug = 1;
  load({kEth0});
  set("tav_tlv_platform", "MRX");
  for (const auto& [name, text] : c.writes) set(name, text);
  sim::take_log();
  set("tav_global_run", "1");
  EXPECT_TRUE(in_order(sim::take_log(), c.lines));
  tav_dev_debug = 0;
}

INSTANTIATE_TEST_SUITE_P(Runs, EncoderTrace, ::testing::ValuesIn(trace_cases()), [](const auto& info) {
  std::string name = info.param.what;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
});

TEST_F(Appliance, AddresslessInterfaceTracesItsEmptyAddress) {
  tav_dev_debug = 1;
  load({{.name = "eth0"}});
  set("tav_tlv_platform", "MRX");
  sim::take_log();
  set("tav_global_run", "1");
  EXPECT_TRUE(in_order(sim::take_log(), {"tav_address_info: no ip address associated for eth0 (eth0)\n",
                                         "add_address(): Begin. Address TLV: 0x0002; ip address: 0.0.0.0\n",
                                         "add_ip_info() address is empty\n"}));
  tav_dev_debug = 0;
}

TEST_F(Appliance, ControlWriteTracesItsCommand) {
  tav_dev_debug = 1;
  load({});
  sim::take_log();
  sim::write_file(kNet + "ctl_cmd", "0x8");
  EXPECT_TRUE(in_order(sim::take_log(), {"Get ctl_cmd = 8\n"}));
  tav_dev_debug = 0;
}

// ---------------------------------------------------------------------------------------
// The frames.

// The worked frame, built from its parts; its checksum bytes are checked on their own.
Bytes worked_frame() {
  using namespace tavtest;
  const Bytes tlvs = concat({tlv(DeviceID, "node1(SN42)"), tlv(Address, ip_address_value(192, 0, 2, 10)),
                             tlv(PortID, "eth0"), tlv(Capabilities, be32(0x10)), tlv(Version, "1.0"),
                             tlv(Platform, "MODEL-A")});
  return frame(pdu(1, 180, tlvs), {0x02, 0x00, 0x00, 0x00, 0x00, 0x01});
}

TEST_F(Appliance, WorkedFrameFromTheSettingsFiles) {
  load({kEth0});
  set("tav_tlv_platform", "MODEL-A");
  set("tav_hostname", "node1\n");
  set("tav_serial_num", "SN42\n");
  set("tav_tlv_version", "1.0\n");
  set("tav_hold_time", "180\n");
  set("tav_global_run", "1\n");
  const auto sent = sim::take_sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].dev, "eth0");
  const Bytes& bytes = sent[0].bytes;
  ASSERT_EQ(bytes.size(), 92u);
  EXPECT_EQ(Bytes(bytes.begin() + 12, bytes.begin() + 26),
            (Bytes{0x00, 0x4E, 0xAA, 0xAA, 0x03, 0x00, 0x00, 0x0C, 0x20, 0x00, 0x01, 0xB4, 0x6F, 0xBD}));
  EXPECT_EQ(bytes, worked_frame());
  sim::advance_ms(60000);
  const auto again = sim::take_sent();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].bytes, bytes) << "every cycle sends the same frame";
}

// ---------------------------------------------------------------------------------------
// When advertisements go out.

struct Step {
  const char* what;
  ulong advance_ms;
  std::vector<std::string> advertising;  // interfaces that sent in this step, sorted
};

void run_steps(const std::vector<Step>& steps) {
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    sim::advance_ms(s.advance_ms);
    std::vector<std::string> names;
    for (const auto& [dev, frame] : sent_by_interface()) names.push_back(dev);
    EXPECT_EQ(names, s.advertising);
  }
}

TEST_F(Appliance, FirstAtOnceThenEveryIntervalAndANewIntervalAfterTheCurrentCycle) {
  load({kEth0});
  set("tav_tlv_platform", "MRX");
  set("tav_global_run", "1");
  EXPECT_EQ(sim::take_sent().size(), 1u);
  set("tav_timer", "5");
  run_steps({{"just before the interval", 59999, {}},
             {"the interval", 1, {"eth0"}},
             {"the new interval from here on", 4999, {}},
             {"five seconds later", 1, {"eth0"}},
             {"again", 5000, {"eth0"}}});
  set("tav_global_run", "0");
  EXPECT_EQ(sim::take_sent().size(), 1u) << "the last word";
  run_steps({{"switched off", 60000, {}}});
  set("tav_global_run", "7");
  EXPECT_EQ(sim::take_sent().size(), 1u) << "switching on again sends at once";
}

// An interface registered while the module runs waits for all-multicast only until the
// register event is over (the host holds its configuration lock during events), and
// advertises from the next cycle on.
TEST_F(Appliance, InterfaceAddedWhileRunningAdvertisesFromTheNextCycle) {
  load({kEth0});
  set("tav_tlv_platform", "MRX");
  set("tav_global_run", "1");
  sim::take_sent();
  sim::advance_ms(10000);
  sim::add_interface({.name = "eth3", .ipv4 = "192.0.2.3"});
  EXPECT_EQ(sim::allmulti_count("eth3"), 0);
  sim::advance_ms(1);
  EXPECT_EQ(sim::allmulti_count("eth3"), 1) << "raised at the next tick";
  run_steps({{"before the next cycle", 49998, {}}, {"next cycle", 1, {"eth0", "eth3"}}});
}

TEST_F(Appliance, DownInterfaceIsSkippedUntilItComesBack) {
  load({kEth0, {.name = "eth1", .ipv4 = "192.0.2.11"}});
  set("tav_tlv_platform", "MRX");
  set("tav_global_run", "1");
  sim::take_sent();
  sim::set_up("eth1", false);
  run_steps({{"down", 60000, {"eth0"}}});
  sim::set_up("eth1", true);
  run_steps({{"up again", 60000, {"eth0", "eth1"}}});
}

// Switching on empties the neighbour table; switching off keeps it.
TEST_F(Appliance, SwitchingOnClearsTheNeighboursAndOffKeepsThem) {
  load({kEth0});
  set("tav_tlv_platform", "MRX");
  const std::string empty = cat(kNet + "cache_dump");
  set("tav_global_run", "1");
  ASSERT_TRUE(sim::receive("eth0", tavtest::advertisement("peer-1", "Gi0/1")));
  ASSERT_NE(cat(kNet + "cache_dump").find("Device ID: peer-1\n"), std::string::npos);
  set("tav_global_run", "0");
  sim::advance_ms(100000);  // within the neighbour's hold time
  EXPECT_NE(cat(kNet + "cache_dump").find("Device ID: peer-1\n"), std::string::npos);
  set("tav_global_run", "1");
  EXPECT_EQ(cat(kNet + "cache_dump"), empty);
}

// Unloading while running stops everything: no frame goes out afterwards, nothing leaks,
// and both trees are gone (checked when the test ends).
TEST_F(Appliance, UnloadWhileRunningLeavesNothingBehind) {
  load({kEth0, {.name = "eth9"}});
  set("tav_tlv_platform", "MRX");
  set("tav_global_run", "1");
  ASSERT_TRUE(sim::receive("eth0", tavtest::advertisement("peer-1", "Gi0/1")));
  unload();
  sim::take_sent();
  sim::advance_ms(600000);
  EXPECT_TRUE(sim::take_sent().empty());
  EXPECT_FALSE(sim::receive("eth0", tavtest::advertisement("peer-1", "Gi0/1"))) << "the hook is empty";
}

}  // namespace
