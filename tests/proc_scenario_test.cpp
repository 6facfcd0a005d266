// The appliance used through its files alone: configure, learn two neighbours, read the
// reports, let one neighbour expire, clear, unload.
#include "proc_support.h"
#include "support/tav_frames.h"

namespace {

using namespace proctest;

bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

std::string read_report(const std::string& name) {
  const auto r = sim::read_file(kNet + name, 0, 65536);
  EXPECT_GE(r.status, 0) << name;
  return r.data;
}

TEST(Scenario, TwoNeighboursThroughTheFiles) {
  sim::reset();
  tav_dev_debug = 0;
  sim::add_interface({.name = "eth0", .mac = {0x02, 0, 0, 0, 0, 0x10}, .ipv4 = "192.0.2.1"});
  sim::add_interface({.name = "eth1", .mac = {0x02, 0, 0, 0, 0, 0x11}, .ipv4 = "198.51.100.1"});
  ASSERT_EQ(init_module(), 0);

  // Configure: the platform first, then the rest, then the switch through its link.
  EXPECT_EQ(sim::write_file(kNet + "tav_tlv_platform", "MRX\n"), 4);
  sim::write_file(kSys + "tav_hostname", "edge-1\n");
  sim::write_file(kSys + "tav_interfaces", "0 Ethernet 1/0#1 Ethernet 1/1#");
  EXPECT_EQ(sim::write_file(kNet + "tav_global_run", "1\n"), 2);
  const auto sent = sim::take_sent();
  ASSERT_EQ(sent.size(), 2u);
  const std::string first(sent[0].bytes.begin(), sent[0].bytes.end());
  EXPECT_TRUE(has(first, "edge-1"));
  EXPECT_TRUE(has(first, "MRX"));
  EXPECT_TRUE(has(first, "Ethernet1/"));

  // Two neighbours, one per interface; the second announces a short hold time.
  ASSERT_TRUE(sim::receive("eth0", tavtest::advertisement("switch-a", "Gi0/1", 180, {}, 1)));
  ASSERT_TRUE(sim::receive("eth1", tavtest::advertisement("switch-b", "Gi0/2", 25, {}, 2)));

  const std::string cache = read_report("cache_dump");
  EXPECT_TRUE(has(cache, "Device ID: switch-a"));
  EXPECT_TRUE(has(cache, "Device ID: switch-b"));
  EXPECT_TRUE(has(cache, "Interface: eth0,  Port ID (outgoing port): Gi0/1"));
  EXPECT_TRUE(has(cache, "Interface: eth1,  Port ID (outgoing port): Gi0/2"));
  EXPECT_TRUE(has(cache, "Platform: PLAT-A1"));
  const std::string mib = read_report("cache_dump_mib");
  EXPECT_TRUE(has(mib, "tavCacheDeviceId: switch-a"));
  EXPECT_TRUE(has(mib, "tavCacheDeviceId: switch-b"));
  const std::string traffic = read_report("traffic");
  EXPECT_TRUE(has(traffic, "Total packets Output: 2, Input: 2"));
  EXPECT_TRUE(has(traffic, "TAV version 1 advertisements Output: 2, Input: 1"));
  EXPECT_TRUE(has(traffic, "TAV version 2 advertisements Output: 0, Input: 1"));

  // switch-b's hold time runs out; the ager removes it, switch-a stays.
  sim::advance_ms(40 * 1000);
  const std::string later = read_report("cache_dump");
  EXPECT_TRUE(has(later, "Device ID: switch-a"));
  EXPECT_FALSE(has(later, "switch-b"));

  // Clear the table and the counters.
  EXPECT_EQ(sim::write_file(kNet + "ctl_cmd", "8\n"), 2);
  EXPECT_EQ(sim::write_file(kNet + "ctl_cmd", "9\n"), 2);
  EXPECT_EQ(read_report("cache_dump"), "");
  EXPECT_EQ(read_report("traffic"), "");  // the end of the earlier text
  const std::string cleared = read_report("traffic");
  EXPECT_TRUE(has(cleared, "Total packets Output: 0, Input: 0"));

  // A user who is not root reads but cannot switch the protocol off.
  EXPECT_EQ(sim::write_file(kNet + "tav_global_run", "0", kUser), -EACCES);
  EXPECT_EQ(sim::read_file(kNet + "tav_global_run", 0, 64, kUser).data, "1\n");

  cleanup_module();
  EXPECT_FALSE(sim::path_exists("/proc/net/tav"));
  EXPECT_FALSE(sim::path_exists("/proc/sys/net/tav"));
  EXPECT_EQ(sim::allocations_outstanding(), 0);
  EXPECT_EQ(sim::allmulti_count("eth0"), 0);
  EXPECT_EQ(sim::allmulti_count("eth1"), 0);
}

}  // namespace
