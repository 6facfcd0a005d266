// The settings and the control command file as a user drives them: written through
// /proc/sys/net/tav or through the links in /proc/net/tav, judged by the frames sent, the
// log and the files read back.
#include <string>
#include <tuple>
#include <vector>

#include "accept_appliance.h"
#include "support/tav_frames.h"
#include "support/case_label.h"

namespace {

using namespace appliancetest;

// ---------------------------------------------------------------------------------------
// One setting written, then the protocol switched on: what eth0 advertises.

struct SettingCase {
  const char* what;
  std::vector<std::pair<const char*, std::string>> writes;  // in order, after the platform
  int code;              // TLV code of the effect; 0 is the ttl byte of the header
  std::string expected;  // its value
};

std::string ttl(int value) { return std::string(1, static_cast<char>(value)); }

std::vector<SettingCase> setting_cases() {
  return {
      {"hold time hexadecimal", {{"tav_hold_time", "0x10"}}, 0, ttl(16)},
      {"hold time octal", {{"tav_hold_time", "010"}}, 0, ttl(8)},
      {"hold time digits then garbage", {{"tav_hold_time", "12abc"}}, 0, ttl(12)},
      {"hold time garbage kept", {{"tav_hold_time", "abc"}}, 0, ttl(180)},
      {"hold time 0x without a digit kept", {{"tav_hold_time", "0x"}}, 0, ttl(180)},
      {"hold time sign kept", {{"tav_hold_time", "-5"}}, 0, ttl(180)},
      {"hold time above the ttl byte kept", {{"tav_hold_time", "300\n"}}, 0, ttl(180)},
      {"hold time wrapping an int kept", {{"tav_hold_time", "4294967297"}}, 0, ttl(180)},
      {"host name", {{"tav_hostname", "edge-7\n"}}, DeviceID, "edge-7"},
      {"host name cut to 63", {{"tav_hostname", std::string(70, 'h')}}, DeviceID, std::string(63, 'h')},
      {"serial number", {{"tav_hostname", "node1"}, {"tav_serial_num", "SN42"}}, DeviceID, "node1(SN42)"},
      {"empty serial number", {{"tav_hostname", "node1"}, {"tav_serial_num", "\n"}}, DeviceID, "node1()"},
      {"serial without host name", {{"tav_serial_num", "SN42"}}, DeviceID, "(SN42)"},
      {"version marks become line feeds", {{"tav_tlv_version", "Line one!Line two"}}, Version,
       "Line one\nLine two"},
      {"shorter version leaves no trace", {{"tav_tlv_version", "A much longer!text"}, {"tav_tlv_version", "v2"}},
       Version, "v2"},
      {"platform", {{"tav_tlv_platform", "MRX\nrest"}}, Platform, "MRX"},
      {"platform without a letter once one is known", {{"tav_tlv_platform", "1234"}}, Platform, "1234"},
      {"platform empty once one is known", {{"tav_tlv_platform", "\n"}}, Platform, ""},
      {"empty write stores nothing", {{"tav_tlv_platform", ""}}, Platform, "MODEL-A"},
      {"platform cut to 31", {{"tav_tlv_platform", std::string(40, 'P')}}, Platform, std::string(31, 'P')},
      {"mapped port", {{"tav_interfaces", "0 Ethernet 1/0#"}}, PortID, "Ethernet1/0"},
      {"map without a closing mark", {{"tav_interfaces", "0 Ethernet 1/0"}}, PortID, "eth0"},
      {"map suffix longer than two stops", {{"tav_interfaces", "000 Ethernet 1/0#0 Ethernet 2/0#"}}, PortID,
       "eth0"},
      {"map emptied by a later text", {{"tav_interfaces", "0 Ethernet 1/0#"}, {"tav_interfaces", "\n"}}, PortID,
       "eth0"},
      {"inline wan port with an address", {{"tav_interfaces", "0 InlinePort 1/0/wan#"}}, Capabilities,
       std::string("\0\0\0\x12", 4)},
      {"inline lan port", {{"tav_interfaces", "0 InlinePort 1/0/lan#"}}, Capabilities, std::string("\0\0\0\x02", 4)},
      {"ordinary mapped port is a host", {{"tav_interfaces", "0 Ethernet 1/0#"}}, Capabilities,
       std::string("\0\0\0\x10", 4)},
  };
}

class Setting : public Appliance,
                public ::testing::WithParamInterface<std::tuple<SettingCase, std::string>> {};

TEST_P(Setting, ShowsInTheAdvertisement) {
  const auto& [c, directory] = GetParam();
  load({{.name = "eth0", .ipv4 = "192.0.2.10"}});
  ASSERT_EQ(write_to(directory + "tav_tlv_platform", "MODEL-A"), 7);
  for (const auto& [name, text] : c.writes)
    EXPECT_EQ(write_to(directory + name, text), static_cast<long>(text.size())) << name;
  ASSERT_EQ(write_to(directory + "tav_global_run", "1\n"), 2);
  const auto sent = sent_by_interface();
  ASSERT_EQ(sent.count("eth0"), 1u);
  const auto tlvs = tlvs_of(sent.at("eth0"));
  ASSERT_EQ(tlvs.count(c.code), 1u);
  EXPECT_EQ(tlvs.at(c.code), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Writes, Setting,
                         ::testing::Combine(::testing::ValuesIn(setting_cases()),
                                            ::testing::Values(kSys, kNet)),
                         [](const auto& info) {
                           std::string name = std::get<0>(info.param).what;
                           name += std::get<1>(info.param) == kSys ? " sys" : " link";
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// ---------------------------------------------------------------------------------------
// The platform gate, seen through the links.

TEST_F(Appliance, BeforeAPlatformTheLinksSwallowEveryOtherWrite) {
  load({{.name = "eth0", .ipv4 = "192.0.2.10"}});
  EXPECT_EQ(write_to(kNet + "tav_global_run", "1"), 1);
  EXPECT_EQ(cat(kNet + "tav_global_run"), "\n");
  EXPECT_EQ(write_to(kNet + "tav_tlv_platform", "1234"), 4);  // stored, but no letter
  EXPECT_EQ(cat(kNet + "tav_tlv_platform"), "1234\n");
  EXPECT_EQ(write_to(kNet + "tav_global_run", "1"), 1);
  EXPECT_EQ(cat(kSys + "tav_global_run"), "\n");
  EXPECT_TRUE(sim::take_sent().empty());
  EXPECT_EQ(write_to(kNet + "tav_tlv_platform", "MRX"), 3);
  EXPECT_EQ(write_to(kNet + "tav_global_run", "1"), 1);
  EXPECT_EQ(cat(kNet + "tav_global_run"), "1\n");
  auto tlvs = tlvs_of(sent_by_interface()["eth0"]);
  EXPECT_EQ(tlvs[Platform], "MRX");
}

// With the switch set through the sysctl call before a platform is known, the cycle waits
// for the switch to go to 0 and back.
TEST_F(Appliance, SwitchSetBeforeThePlatformNeedsToGoOffAndOnAgain) {
  load({{.name = "eth0", .ipv4 = "192.0.2.10"}});
  EXPECT_EQ(sim::sysctl_write({CTL_NET, 98, 101}, "1"), 0);
  set("tav_tlv_platform", "MRX");
  set("tav_global_run", "3");
  sim::advance_ms(120000);
  EXPECT_TRUE(sim::take_sent().empty());
  set("tav_global_run", "0");
  set("tav_global_run", "1");
  EXPECT_EQ(sim::take_sent().size(), 1u);
}

// ---------------------------------------------------------------------------------------
// The interface-name map through the ports that advertise it.

struct MapCase {
  const char* what;
  std::string text;
  std::vector<std::string> port_ids;      // eth0 to eth3
  std::vector<std::string> capabilities;  // low byte of each, as text
};

class MapThroughPorts : public Appliance, public ::testing::WithParamInterface<MapCase> {};

TEST_P(MapThroughPorts, GivesPortNamesAndKinds) {
  const auto& c = GetParam();
  load({{.name = "eth0", .ipv4 = "192.0.2.1"},
        {.name = "eth1", .ipv4 = "192.0.2.2"},
        {.name = "eth2"},
        {.name = "eth3", .ipv4 = "192.0.2.4"}});
  set("tav_tlv_platform", "MRX");
  set("tav_interfaces", c.text);
  set("tav_global_run", "1");
  const auto sent = sent_by_interface();
  ASSERT_EQ(sent.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const auto tlvs = tlvs_of(sent.at("eth" + std::to_string(i)));
    EXPECT_EQ(tlvs.at(PortID), c.port_ids[i]);
    EXPECT_EQ(std::to_string(static_cast<uchar>(tlvs.at(Capabilities).back())), c.capabilities[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, MapThroughPorts,
    ::testing::Values(
        MapCase{"example", "0 Ethernet 1/0#1 Ethernet 2/0#2 InlinePort 1/0/lan#3 InlinePort 1/0/wan#",
                {"Ethernet1/0", "Ethernet2/0", "InlinePort1/0/lan", "InlinePort1/0/wan"},
                {"16", "16", "2", "18"}},
        MapCase{"no space stops the rest", "0 Ethernet 1/0#1Ethernet#2 Ethernet 3/0#",
                {"Ethernet1/0", "eth1", "eth2", "eth3"}, {"16", "16", "16", "16"}},
        MapCase{"25 characters stop the rest", "3 Ethernet 1/0#2 " + std::string(25, 'E') + "#1 Ethernet 2/0#",
                {"eth0", "eth1", "eth2", "Ethernet1/0"}, {"16", "16", "16", "16"}},
        MapCase{"first of two entries wins", "1 First 1/1#1 Second 2/2#", {"eth0", "First1/1", "eth2", "eth3"},
                {"16", "16", "16", "16"}},
        MapCase{"a prefix is no match", "10 Ethernet 1/0#", {"eth0", "eth1", "eth2", "eth3"},
                {"16", "16", "16", "16"}},
        MapCase{"inline without lan or wan stays a host", "2 InlinePort 1/0/x#",
                {"eth0", "eth1", "InlinePort1/0/x", "eth3"}, {"16", "16", "16", "16"}}),
    [](const auto& info) {
      std::string name = info.param.what;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// The interface switches take kernel names, never mapped ones.
TEST_F(Appliance, InterfaceSwitchesTakeTheKernelName) {
  load({{.name = "eth0", .ipv4 = "192.0.2.1"}, {.name = "eth1", .ipv4 = "192.0.2.2"}});
  set("tav_tlv_platform", "MRX");
  set("tav_interfaces", "1 Ethernet 2/0#");
  set("tav_global_run", "1");
  sim::take_sent();
  const std::vector<std::pair<std::pair<const char*, const char*>, std::vector<std::string>>> steps = {
      {{"tav_int_disable", "Ethernet2/0"}, {"eth0", "eth1"}},
      {{"tav_int_disable", "eth1\n"}, {"eth0"}},
      {{"tav_int_disable", "eth0"}, {}},
      {{"tav_int_enable", "eth1"}, {"eth1"}},
  };
  for (const auto& [write, advertising] : steps) {
    SCOPED_TRACE(write.second);
    set(write.first, write.second);
    sim::take_sent();  // the last word of an interface switched off
    sim::advance_ms(60000);
    std::vector<std::string> names;
    for (const auto& [dev, frame] : sent_by_interface()) names.push_back(dev);
    EXPECT_EQ(names, advertising);
  }
}

// ---------------------------------------------------------------------------------------
// The control commands, judged by what they make the module write or show.

enum class Effect { packet_lines, event_lines, deletion_lines };

struct CommandCase {
  const char* written;
  long taken;
  const char* opposite;  // written first, so that the command has something to change
  Effect effect;
  bool on;
};

// Two interfaces advertising.
class Running : public Appliance {
 protected:
  void SetUp() override {
    Appliance::SetUp();
    load({{.name = "eth0", .ipv4 = "192.0.2.1"}, {.name = "eth1", .ipv4 = "192.0.2.2"}});
    set("tav_tlv_platform", "MRX");
    set("tav_global_run", "1");
    sim::take_sent();
  }
  // The lines the effect's flag gates, from one act that would write them.
  std::vector<std::string> lines_of(Effect effect) {
    sim::take_log();
    switch (effect) {
      case Effect::packet_lines:
        sim::advance_ms(60000);
        break;
      case Effect::event_lines:
        sim::set_up("eth1", false);
        sim::set_up("eth1", true);
        break;
      case Effect::deletion_lines:
        EXPECT_TRUE(sim::receive("eth0", tavtest::advertisement("peer-1", "Gi0/1")));
        sim::take_log();
        sim::write_file(kNet + "ctl_cmd", "8");
        break;
    }
    std::vector<std::string> gated;
    for (auto& line : sim::take_log())
      if (line.starts_with("<7>")) gated.push_back(line);
    return gated;
  }
};

class Command : public Running, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(Command, SwitchesItsLines) {
  const auto& c = GetParam();
  const std::vector<std::vector<std::string>> when_on = {
      {"<7>TAV-PA: version 1 packet sent out on eth1\n", "<7>TAV-PA: version 1 packet sent out on eth0\n"},
      {"<7>TAV-EV: Interface device eth1 down\n", "<7>TAV-EV: Interface device eth1 up\n"},
      {"<7>TAV-AD: Deleted table entry for peer-1, interface eth0\n"}};
  sim::write_file(kNet + "ctl_cmd", c.opposite);
  EXPECT_EQ(sim::write_file(kNet + "ctl_cmd", c.written), c.taken);
  const auto lines = lines_of(c.effect);
  EXPECT_EQ(lines, c.on ? when_on[static_cast<int>(c.effect)] : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Commands, Command,
                         ::testing::Values(CommandCase{"0", 1, "1", Effect::packet_lines, true},
                                           CommandCase{"1\n", 2, "0", Effect::packet_lines, false},
                                           CommandCase{"0x2", 3, "3", Effect::event_lines, true},
                                           CommandCase{"3", 1, "2", Effect::event_lines, false},
                                           CommandCase{"04", 2, "5", Effect::deletion_lines, true},
                                           CommandCase{"5", 1, "4", Effect::deletion_lines, false}),
    [](const auto& info) { return tavtest::case_label(info.param.written, info.index); });

// Text without a leading digit, or none, holds no command: refused, and packet debugging
// stays off.
TEST_F(Appliance, NonNumbersAreRefused) {
  load({{.name = "eth0", .ipv4 = "192.0.2.1"}});
  set("tav_tlv_platform", "MRX");
  set("tav_global_run", "1");
  for (const std::string written : {"x", " 3", "-3", "help", "\n", ""}) {
    SCOPED_TRACE(written);
    sim::write_file(kNet + "ctl_cmd", "1");
    EXPECT_EQ(sim::write_file(kNet + "ctl_cmd", written), -EINVAL);
    sim::take_log();
    sim::advance_ms(60000);
    EXPECT_EQ(sim::take_log(), std::vector<std::string>{});
  }
}

// Commands 8 and 9 in their number forms, and the numbers that are no command, judged by
// the two reports.
struct ClearCase {
  const char* written;
  long taken;
  bool clears_table;
  bool clears_counters;
};

class Clear : public Running, public ::testing::WithParamInterface<ClearCase> {};

TEST_P(Clear, EmptiesWhatItNames) {
  const auto& c = GetParam();
  const std::string empty_cache = cat(kNet + "cache_dump");
  sim::write_file(kNet + "ctl_cmd", "9");
  const std::string zero_traffic = cat(kNet + "traffic");
  ASSERT_TRUE(sim::receive("eth0", tavtest::advertisement("peer-1", "Gi0/1")));
  sim::advance_ms(60000);  // one more advertisement out
  const std::string full_cache = cat(kNet + "cache_dump");
  const std::string busy_traffic = cat(kNet + "traffic");
  ASSERT_NE(full_cache, empty_cache);
  ASSERT_NE(busy_traffic, zero_traffic);
  EXPECT_EQ(sim::write_file(kNet + "ctl_cmd", c.written), c.taken);
  EXPECT_EQ(cat(kNet + "cache_dump"), c.clears_table ? empty_cache : full_cache);
  EXPECT_EQ(cat(kNet + "traffic"), c.clears_counters ? zero_traffic : busy_traffic);
}

INSTANTIATE_TEST_SUITE_P(Commands, Clear,
                         ::testing::Values(ClearCase{"8\n", 2, true, false}, ClearCase{"010", 3, true, false},
                                           ClearCase{"9", 1, false, true}, ClearCase{"0x9", 3, false, true},
                                           ClearCase{"6", 1, false, false}, ClearCase{"7", 1, false, false},
                                           ClearCase{"10", 2, false, false},
                                           ClearCase{"12345", 5, false, false},
                                           // Only the first five bytes are parsed: octal 00010.
                                           ClearCase{"000109", 5, true, false},
                                           // 8 is no octal digit: 00008 is 0.
                                           ClearCase{"00008", 5, false, false}),
    [](const auto& info) { return tavtest::case_label(info.param.written, info.index); });

}  // namespace
