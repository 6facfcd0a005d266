// The ten settings through their files: syntax, effect, the platform gate, and the
// interface-name map.
#include <cctype>
#include <cstring>

#include "proc_support.h"
#include "support/case_label.h"

namespace {

using namespace proctest;

using Settings = LoadedModule;

// ---------------------------------------------------------------------------------------
// The platform gate.

TEST_F(Settings, BeforeAPlatformEveryOtherWriteIsSwallowed) {
  for (const char* name : {"tav_hold_time", "tav_timer", "tav_global_run", "tav_hostname",
                           "tav_int_enable", "tav_int_disable", "tav_tlv_version",
                           "tav_interfaces", "tav_serial_num"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(write_setting(name, "1 Ethernet 1/0#"), 15);
    EXPECT_EQ(setting_text(name), "");
  }
  EXPECT_EQ(tavcommon->tavGlobalRun, 0);
  EXPECT_EQ(tavcommon->tavHoldTime, TAV_DEFAULT_HOLD_TIME);
  EXPECT_EQ(nTotalEthInterfaceNumber, 0);
  EXPECT_FALSE(sim::timer_armed(&tav_timer));
  EXPECT_TRUE(sim::take_sent().empty());
}

struct PlatformCase {
  const char* first;
  const char* second;  // written after the first, if set
  boolean known;
  const char* advertised;
};

class Platform : public LoadedModule, public ::testing::WithParamInterface<PlatformCase> {};

TEST_P(Platform, NeedsALetterToBeAccepted) {
  const auto& c = GetParam();
  EXPECT_EQ(write_setting("tav_tlv_platform", c.first), static_cast<long>(std::strlen(c.first)));
  if (c.second) write_setting("tav_tlv_platform", c.second);
  EXPECT_EQ(tav_platform_known, c.known);
  EXPECT_EQ(platform_text(), c.advertised);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Platform,
    ::testing::Values(PlatformCase{"MRX", nullptr, 1, "MRX"},
                      PlatformCase{"1234", nullptr, 0, "<built-in>"},
                      PlatformCase{"", nullptr, 0, "<built-in>"},
                      PlatformCase{"9-x", nullptr, 1, "9-x"},
                      // Once one is accepted the buffer is advertised whatever it holds.
                      PlatformCase{"MRX", "1234", 1, "1234"},
                      PlatformCase{"MRX", "\n", 1, ""},
                      // Cut to 31 characters, stopped at a line feed.
                      PlatformCase{"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", nullptr, 1,
                                   "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234"},
                      PlatformCase{"MRX\nrest", nullptr, 1, "MRX"}),
    [](const auto& info) { return tavtest::case_label(info.param.first, info.index); });

// ---------------------------------------------------------------------------------------
// Numbers.

struct NumberCase {
  const char* setting;
  const char* written;
  int value;
};

class Number : public LoadedModule, public ::testing::WithParamInterface<NumberCase> {};

int number_field(std::string_view setting) {
  if (setting == "tav_hold_time") return tavcommon->tavHoldTime;
  if (setting == "tav_timer") return tavcommon->tavMessageInterval;
  return tavcommon->tavGlobalRun;
}

TEST_P(Number, ReadInBaseZeroAsFarAsItGoes) {
  accept_platform();
  const auto& c = GetParam();
  EXPECT_EQ(write_setting(c.setting, c.written), static_cast<long>(std::strlen(c.written)));
  EXPECT_EQ(number_field(c.setting), c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Values, Number,
    ::testing::Values(NumberCase{"tav_hold_time", "0x10", 16}, NumberCase{"tav_hold_time", "12abc", 12},
                      NumberCase{"tav_hold_time", "abc", 180}, NumberCase{"tav_hold_time", "010", 8},
                      NumberCase{"tav_hold_time", " 5", 180}, NumberCase{"tav_hold_time", "300\n", 180},
                      NumberCase{"tav_timer", "5", 5}, NumberCase{"tav_timer", "0x10", 16},
                      NumberCase{"tav_global_run", "2", 2}, NumberCase{"tav_global_run", "-1", 0}),
    [](const auto& info) { return tavtest::case_label(std::string(info.param.setting) + "_" + info.param.written, info.index); });

// A number written beyond the buffer is cut to its 31 characters before it is read.
TEST_F(Settings, LongNumberIsCutToTheBuffer) {
  accept_platform();
  const std::string digits = std::string(31, '0') + "7";
  write_setting("tav_hold_time", digits);
  EXPECT_EQ(setting_text("tav_hold_time"), std::string(31, '0'));
  EXPECT_EQ(tavcommon->tavHoldTime, 180) << "read as 0, which is refused";
}

// ---------------------------------------------------------------------------------------
// The global switch.

TEST_F(Settings, SwitchCallsEnableAndDisableOnlyOnChange) {
  accept_platform();
  write_setting("tav_global_run", "1");
  EXPECT_TRUE(sim::timer_armed(&tav_timer));
  EXPECT_EQ(sim::take_sent().size(), 2u);  // eth0 and eth1 at once
  write_setting("tav_global_run", "2");
  EXPECT_TRUE(sim::take_sent().empty());
  write_setting("tav_global_run", "0");
  EXPECT_EQ(sim::take_sent().size(), 2u);  // the last word on each
  EXPECT_FALSE(sim::timer_armed(&tav_timer));
  EXPECT_FALSE(sim::timer_armed(&tav_ager_timer));
  write_setting("tav_global_run", "1");
  EXPECT_EQ(sim::take_sent().size(), 2u);
  EXPECT_TRUE(sim::timer_armed(&tav_ager_timer));
}

TEST_F(Settings, SysctlCallHasNoGateButEnableNeedsThePlatform) {
  EXPECT_EQ(sim::sysctl_write({CTL_NET, 98, 101}, "1"), 0);
  EXPECT_EQ(tavcommon->tavGlobalRun, 1);
  EXPECT_EQ(setting_text("tav_global_run"), "1");
  EXPECT_FALSE(sim::timer_armed(&tav_timer));
  accept_platform();
  EXPECT_EQ(sim::sysctl_write({CTL_NET, 98, 101}, "1"), 0);  // was already on: nothing
  EXPECT_FALSE(sim::timer_armed(&tav_timer));
  EXPECT_TRUE(sim::take_sent().empty());
}

TEST_F(Settings, SysctlValueKeepsItsLineFeedAndIsCutToTheBuffer) {
  EXPECT_EQ(sim::sysctl_write({CTL_NET, 98, 102}, "edge\nhost"), 0);
  EXPECT_STREQ(tavcommon->hostname, "edge\nhost");
  EXPECT_EQ(sim::sysctl_write({CTL_NET, 98, 107}, std::string(40, 'P')), 0);
  EXPECT_EQ(platform_text(), std::string(31, 'P'));
  EXPECT_EQ(sim::sysctl_read({CTL_NET, 98, 107}, 8).data, "PPPPPPP");
}

// A store that cannot fetch the written bytes changes nothing and decodes nothing.
TEST_F(Settings, FailedCopyChangesNothing) {
  accept_platform();
  write_setting("tav_hold_time", "60");
  sim::fail_copy_after(0);
  EXPECT_EQ(write_setting("tav_hold_time", "90"), -EFAULT);
  EXPECT_EQ(sim::sysctl_write({CTL_NET, 98, 99}, "90"), -EFAULT);
  sim::clear_faults();
  EXPECT_EQ(setting_text("tav_hold_time"), "60");
  EXPECT_EQ(tavcommon->tavHoldTime, 60);
}

// ---------------------------------------------------------------------------------------
// Texts.

struct TextCase {
  const char* setting;
  std::string written;
  std::string shown;  // what the field that readers use holds
};

class Text : public LoadedModule, public ::testing::WithParamInterface<TextCase> {};

std::string text_field(std::string_view setting) {
  spin_guard_irqsave guard(&tav_settings_lock);
  if (setting == "tav_hostname") return tavcommon->hostname;
  const char* p = setting == "tav_serial_num" ? tavcommon->serial_number.load()
                                              : tavcommon->logical_version.load();
  return p ? p : "<none>";
}

TEST_P(Text, StoredAndApplied) {
  accept_platform();
  const auto& c = GetParam();
  write_setting(c.setting, c.written);
  EXPECT_EQ(text_field(c.setting), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Values, Text,
    ::testing::Values(TextCase{"tav_hostname", "edge-7", "edge-7"},
                      TextCase{"tav_hostname", std::string(80, 'h'), std::string(63, 'h')},
                      TextCase{"tav_serial_num", "SN42", "SN42"},
                      TextCase{"tav_serial_num", "\n", ""},
                      TextCase{"tav_tlv_version", "Line one!Line two", "Line one\nLine two"},
                      TextCase{"tav_tlv_version", std::string(600, '!'), std::string(511, '\n')}),
    [](const auto& info) { return tavtest::case_label(std::string(info.param.setting) + "_" + info.param.written, info.index); });

TEST_F(Settings, ShorterVersionLeavesNoTraceOfTheLonger) {
  accept_platform();
  write_setting("tav_tlv_version", "A much longer version!text");
  write_setting("tav_tlv_version", "v2");
  EXPECT_EQ(text_field("tav_tlv_version"), "v2");
  EXPECT_EQ(setting_text("tav_tlv_version"), "v2");
}

TEST_F(Settings, SerialNumberShowsInTheDeviceIdentifier) {
  accept_platform();
  write_setting("tav_hostname", "edge");
  write_setting("tav_serial_num", "\n");
  write_setting("tav_global_run", "1");
  const auto sent = sim::take_sent();
  ASSERT_FALSE(sent.empty());
  const std::string bytes(sent[0].bytes.begin(), sent[0].bytes.end());
  EXPECT_NE(bytes.find("edge()"), std::string::npos);
}

// ---------------------------------------------------------------------------------------
// Per-interface switches.

tav_netdevice* record_of(std::string_view name) {
  for (tav_netdevice* d = tavdevice_list; d; d = d->next)
    if (name == d->name) return d;
  return nullptr;
}

TEST_F(Settings, InterfaceSwitchUsesTheKernelName) {
  accept_platform();
  write_setting("tav_interfaces", "1 Ethernet 2/0#");
  ASSERT_NE(record_of("eth0"), nullptr);
  ASSERT_NE(record_of("eth1"), nullptr);
  write_setting("tav_int_disable", "Ethernet2/0");
  EXPECT_EQ(record_of("eth1")->tav_enabled, TAV_IF_ON);
  write_setting("tav_int_disable", "eth1");
  EXPECT_EQ(record_of("eth1")->tav_enabled, TAV_IF_OFF);
  EXPECT_EQ(record_of("eth0")->tav_enabled, TAV_IF_ON);
  write_setting("tav_int_enable", "eth1");
  EXPECT_EQ(record_of("eth1")->tav_enabled, TAV_IF_ON);
  write_setting("tav_int_disable", "eth1 ");
  EXPECT_EQ(record_of("eth1")->tav_enabled, TAV_IF_ON);
}

// ---------------------------------------------------------------------------------------
// The interface-name map.

struct MapEntry {
  std::string eth_name;
  std::string tav_name;
};

struct MapCase {
  const char* what;
  std::string written;
  int count;
  std::vector<MapEntry> entries;  // the leading slots after the write
};

// Every map case starts from this one, so that slots left alone show.
const char* const kEarlierMap = "0 Old 9/0#1 Old 9/1#2 Old 9/2#3 Old 9/3#";

class Map : public LoadedModule, public ::testing::WithParamInterface<MapCase> {};

TEST_P(Map, RebuiltFromTheText) {
  accept_platform();
  write_setting("tav_interfaces", kEarlierMap);
  const auto& c = GetParam();
  write_setting("tav_interfaces", c.written);
  spin_guard_irqsave guard(&tav_settings_lock);
  EXPECT_EQ(nTotalEthInterfaceNumber, c.count);
  for (size_t i = 0; i < c.entries.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(EthInterfaces[i].eth_name, c.entries[i].eth_name);
    EXPECT_EQ(EthInterfaces[i].tav_name, c.entries[i].tav_name);
  }
}

std::string many_entries(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += std::to_string(i) + " Ethernet 1/" + std::to_string(i) + "#";
  return text;
}

std::vector<MapEntry> many_mapped(int n) {
  std::vector<MapEntry> out;
  for (int i = 0; i < n; ++i) out.push_back({"eth" + std::to_string(i), "Ethernet1/" + std::to_string(i)});
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Map,
    ::testing::Values(
        MapCase{"example", "0 Ethernet 1/0#1 Ethernet 2/0#2 InlinePort 1/0/lan#3 InlinePort 1/0/wan#", 4,
                {{"eth0", "Ethernet1/0"}, {"eth1", "Ethernet2/0"}, {"eth2", "InlinePort1/0/lan"},
                 {"eth3", "InlinePort1/0/wan"}}},
        MapCase{"no closing mark", "0 Ethernet 1/0", 0, {{"eth0", "Old9/0"}}},
        MapCase{"numbers normalised", "0 Ethernet 01/+2#", 1, {{"eth0", "Ethernet1/2"}}},
        MapCase{"no space stops", "0 Ethernet 1/0#1Ethernet#2 Ethernet 3/0#", 3,
                {{"eth0", "Ethernet1/0"}, {"eth1", "Old9/1"}, {"eth2", "Old9/2"}}},
        MapCase{"long suffix stops", "0 A 1/0#100 Ethernet 1/0#", 2, {{"eth0", "A1/0"}, {"eth1", "Old9/1"}}},
        MapCase{"25 characters stop", "0 Ethernet 1/0#1 " + std::string(21, 'E') + " 1/0#", 2,
                {{"eth0", "Ethernet1/0"}, {"eth1", "Old9/1"}}},
        MapCase{"24 characters fit", "11 " + std::string(20, 'E') + " 1/0#", 1,
                {{"eth11", std::string(20, 'E') + "1/0"}}},
        MapCase{"long lan word kept as written", "2 InlinePort 1/0/lanside#", 1,
                {{"eth2", "InlinePort 1/0/lanside"}}},
        MapCase{"missing lan word kept as written", "2 InlinePort 1/0#", 1, {{"eth2", "InlinePort 1/0"}}},
        MapCase{"missing numbers kept as written", "0 Ethernet#1 Ethernet 1/#", 2,
                {{"eth0", "Ethernet"}, {"eth1", "Ethernet 1/"}}},
        MapCase{"type word alone", "0 " + std::string(24, 'T') + "#", 1, {{"eth0", std::string(24, 'T')}}},
        MapCase{"number too long kept as written", "0 Ethernet 1234567890/1#", 1,
                {{"eth0", "Ethernet 1234567890/1"}}},
        MapCase{"trailing words kept as written", "0 Ethernet 1/0 extra#", 1, {{"eth0", "Ethernet 1/0 extra"}}},
        MapCase{"empty suffix", " Ethernet 1/0#", 1, {{"eth", "Ethernet1/0"}}},
        MapCase{"nineteen kept of twenty-five", many_entries(25), 19, many_mapped(19)},
        MapCase{"twenty marks", many_entries(20), 19, many_mapped(19)}),
    [](const auto& info) {
      std::string name = info.param.what;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST_F(Settings, MapLookupFollowsTheRewrite) {
  accept_platform();
  write_setting("tav_interfaces", "1 Ethernet 2/0#");
  char name[TAV_NAME_BUF_LEN];
  EXPECT_EQ(tav_mapif_hton("eth1", name), 1);
  EXPECT_STREQ(name, "Ethernet2/0");
  write_setting("tav_interfaces", "\n");
  EXPECT_EQ(tav_mapif_hton("eth1", name), 0);
  EXPECT_STREQ(name, "eth1");
}

// The reading side of a setting: its text and a line feed once, then the end.
TEST_F(Settings, ReadGivesTheTextOnceAtPositionZero) {
  accept_platform();
  write_setting("tav_hostname", "edge");
  EXPECT_EQ(sim::read_file(kSys + "tav_hostname").data, "edge\n");
  EXPECT_EQ(sim::read_file(kSys + "tav_hostname", 5).status, 0);
  EXPECT_EQ(sim::read_file(kSys + "tav_hostname", 0, 2).data, "ed");
}

// With the trace flag set, the decoder says what it did.
TEST_F(Settings, TraceLinesOfTheDecoder) {
  accept_platform();
  tav_dev_debug = 1;
  write_setting("tav_hold_time", "0x10");
  write_setting("tav_interfaces", "0 Ethernet 1/0#");
  write_setting("tav_tlv_platform", "MRX");
  tav_dev_debug = 0;
  const std::vector<std::string> expected = {
      "tav_decode_user_command: recieved command from user space\n",
      "tav_decode_user_command: User Command: tav_hold_time 16 \n",
      "<4>TAV: tav_hold_time 16 sec is not above the interval of 60 sec; neighbours forget this host between "
      "advertisements\n",
      "tav_decode_user_command: recieved command from user space\n",
      "tav_decode_user_command: User Command: tav_interfaces 0 Ethernet 1/0# \n",
      "tav_ethernet_interfaces: Begin\n",
      "tav_ethernet_interfaces: nTotalEthInterfaceNumber [1]\n",
      "tav_ethernet_interfaces: pFields[0] 0 Ethernet 1/0\n",
      "tav_ethernet_interfaces: eth0 -> Ethernet1/0\n",
      "tav_decode_user_command: recieved command from user space\n",
      "is_valid_platform(): Begin\n",
      "tav_decode_user_command: User Command: tav_tlv_platform MRX \n",
  };
  EXPECT_EQ(sim::take_log(), expected);
}

// A new load starts from nothing, whatever the last one was left with.
TEST(Reload, SettingsStartFromScratch) {
  sim::reset();
  tav_dev_debug = 0;
  ASSERT_EQ(init_module(), 0);
  write_setting("tav_tlv_platform", "MRX");
  write_setting("tav_interfaces", "0 Ethernet 1/0#");
  write_setting("tav_tlv_version", "v1!b2");
  write_setting("tav_hostname", "edge");
  sim::read_file(kNet + "ctl_cmd", 0, 4096);  // the next read would be the end
  cleanup_module();
  ASSERT_EQ(init_module(), 0);
  EXPECT_EQ(tav_platform_known, 0);
  EXPECT_EQ(nTotalEthInterfaceNumber, 0);
  EXPECT_EQ(tavcommon->logical_version.load(), nullptr);
  for (const char* name : {"tav_tlv_platform", "tav_interfaces", "tav_tlv_version", "tav_hostname"})
    EXPECT_EQ(setting_text(name), "") << name;
  EXPECT_EQ(sim::read_file(kNet + "ctl_cmd", 0, 4096).status, 85);
  cleanup_module();
  EXPECT_EQ(sim::allocations_outstanding(), 0);
}

}  // namespace
