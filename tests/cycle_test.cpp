// The advertisement cycle, its timers, and the device registry's reaction to interface
// events, on simulated time.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host/sim.h"
#include "support/module_fixture.h"
#include "support/tav_frames.h"
#include "tav.h"

namespace {

using tavtest::Bytes;
using tavtest::ModuleTest;

class Cycle : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    sim::add_interface({.name = "eth0", .mac = {2, 0, 0, 0, 0, 1}, .ipv4 = "192.0.2.1"});
    sim::add_interface({.name = "eth1", .mac = {2, 0, 0, 0, 0, 2}, .ipv4 = "192.0.2.2"});
    sim::add_interface({.name = "eth2", .mac = {2, 0, 0, 0, 0, 3}, .up = false});
    load();
    set_texts("node1", nullptr, "1.0", "MODEL-A");
    start_ = sim::now();
  }

  // Frames sent per interface since the last call.
  std::map<std::string, int> sent_count() {
    std::map<std::string, int> count;
    for (auto& f : sim::take_sent()) ++count[f.dev];
    return count;
  }

  ulong start_ = 0;
};

TEST_F(Cycle, FirstAdvertisementsAtOnceThenEveryIntervalExactly) {
  switch_on();
  EXPECT_EQ(sent_count(), (std::map<std::string, int>{{"eth0", 1}, {"eth1", 1}}));
  sim::advance_ms(59999);
  EXPECT_TRUE(sent_count().empty());
  sim::advance_ms(1);
  EXPECT_EQ(sent_count(), (std::map<std::string, int>{{"eth0", 1}, {"eth1", 1}}));
}

TEST_F(Cycle, TwoInterfacesOverTenMinutesAdvertiseOnTheExactTicks) {
  switch_on();
  std::map<std::string, std::vector<ulong>> times;
  for (auto& f : sim::take_sent()) times[f.dev].push_back(sim::now() - start_);
  for (int ms = 0; ms < 600000; ms += 100) {
    sim::advance_ms(100);
    for (auto& f : sim::take_sent()) times[f.dev].push_back(sim::now() - start_);
  }
  std::vector<ulong> expected;
  for (ulong t = 0; t <= 600000; t += 60000) expected.push_back(t);
  EXPECT_EQ(times["eth0"], expected);
  EXPECT_EQ(times["eth1"], expected);
  EXPECT_EQ(times.count("eth2"), 0u) << "a down interface is not advertised";
  EXPECT_EQ(tavtraffic[TRAFFIC_OUTPUT].load(), 22u);
  EXPECT_EQ(tavtraffic[TRAFFIC_V1_OUTPUT].load(), 22u);
  EXPECT_EQ(tavtraffic[TRAFFIC_V2_OUTPUT].load(), 0u);
}

TEST_F(Cycle, NewIntervalTakesEffectAfterTheCycleInProgress) {
  switch_on();
  sent_count();
  sim::advance_ms(10000);
  tavcommon->tavMessageInterval = 5;
  sim::advance_ms(49999);
  EXPECT_TRUE(sent_count().empty());
  sim::advance_ms(1);
  EXPECT_EQ(sent_count()["eth0"], 1) << "still at the old interval";
  sim::advance_ms(5000);
  EXPECT_EQ(sent_count()["eth0"], 1) << "then the new one";
}

TEST_F(Cycle, ZeroIntervalRunsAtEveryTick) {
  tavcommon->tavMessageInterval = 0;
  switch_on();
  sent_count();
  sim::advance_ms(5);
  EXPECT_EQ(sent_count()["eth0"], 5);
}

TEST_F(Cycle, SwitchingOffStopsAllThreeTimers) {
  switch_on();
  sim::add_interface({.name = "eth3"});  // waits for all-multicast: the retry timer runs
  ASSERT_TRUE(sim::timer_armed(&tav_multicast_timer));
  tavcommon->tavGlobalRun = 0;
  disable_tav();
  EXPECT_FALSE(sim::timer_armed(&tav_timer));
  EXPECT_FALSE(sim::timer_armed(&tav_ager_timer));
  EXPECT_FALSE(sim::timer_armed(&tav_multicast_timer));
  sent_count();
  sim::advance_ms(600000);
  EXPECT_TRUE(sent_count().empty());
}

TEST_F(Cycle, SwitchingOnWithoutPlatformDoesNothing) {
  set_texts("node1", nullptr, "1.0", nullptr);
  switch_on();
  EXPECT_TRUE(sent_count().empty());
  EXPECT_FALSE(sim::timer_armed(&tav_timer));
  EXPECT_FALSE(sim::timer_armed(&tav_ager_timer));
  sim::advance_ms(120000);
  EXPECT_TRUE(sent_count().empty());
}

TEST_F(Cycle, EverySentBufferStartsWithTheSnapBytes) {
  switch_on();
  for (auto& f : sim::take_sent())
    EXPECT_EQ(Bytes(f.bytes.begin() + 17, f.bytes.begin() + 22), (Bytes{0x00, 0x00, 0x0C, 0x20, 0x00}));
  for (tav_netdevice* r = tavdevice_list; r; r = r->next) EXPECT_EQ(r->valid, 0) << r->name;
}

TEST_F(Cycle, DisabledAndWaitingRecordsAreNotAdvertised) {
  record("eth0")->tav_enabled = TAV_IF_OFF;
  record("eth1")->tav_enabled = TAV_IF_WAITING;
  switch_on();
  EXPECT_TRUE(sent_count().empty());
  EXPECT_EQ(record("eth0")->valid, 0);
  EXPECT_EQ(record("eth1")->valid, 0);
}

TEST_F(Cycle, BondingSlaveAdvertisesItsMastersAddress) {
  unload();
  sim::reset();
  sim::add_interface({.name = "bond0", .ipv4 = "198.51.100.7"});
  sim::add_interface({.name = "eth0", .ipv4 = std::nullopt});
  sim::set_master("eth0", "bond0");
  sim::add_interface({.name = "br0", .ipv4 = "203.0.113.9"});
  sim::add_interface({.name = "eth1", .ipv4 = std::nullopt});
  sim::set_bridge_port("eth1", "br0");
  load();
  set_texts("n", nullptr, "v", "p");
  switch_on();
  std::map<std::string, Bytes> address;
  for (auto& f : sim::take_sent()) address[f.dev] = Bytes(f.bytes.begin() + 44, f.bytes.begin() + 48);
  EXPECT_EQ(address["eth0"], (Bytes{198, 51, 100, 7}));
  EXPECT_EQ(address["eth1"], (Bytes{203, 0, 113, 9}));
  EXPECT_EQ(address.count("bond0"), 0u) << "bond names are not advertised";
  EXPECT_EQ(address["br0"], (Bytes{203, 0, 113, 9}));
}

// ---------------------------------------------------------------------------------------
// The device registry.

class Registry : public ModuleTest {};

TEST_F(Registry, StartScanGivesEthRecordsAllMulticastAndTheReplayedOnesFirst) {
  sim::add_interface({.name = "eth0"});
  sim::add_interface({.name = "eth1"});
  sim::add_interface({.name = "bond0"});
  sim::add_interface({.name = "eth10"});
  load();
  std::vector<std::string> order;
  for (tav_netdevice* r = tavdevice_list; r; r = r->next) order.push_back(r->name);
  EXPECT_EQ(order, (std::vector<std::string>{"eth10", "bond0", "eth1", "eth0"}));
  EXPECT_EQ(record("eth0")->tav_enabled, TAV_IF_ON);
  EXPECT_EQ(record("eth1")->tav_enabled, TAV_IF_ON);
  EXPECT_EQ(record("bond0")->tav_enabled, TAV_IF_OFF);
  EXPECT_EQ(record("eth10")->tav_enabled, TAV_IF_WAITING) << "registered under the interface-configuration lock";
  EXPECT_EQ(sim::allmulti_count("eth0"), 1);
  EXPECT_EQ(sim::allmulti_count("eth1"), 1);
  EXPECT_EQ(sim::allmulti_count("eth10"), 0);
  unload();
  EXPECT_EQ(sim::allmulti_count("eth0"), 0);
  EXPECT_EQ(sim::allmulti_count("eth1"), 0);
  EXPECT_EQ(sim::allmulti_count("eth10"), 0) << "never lowered when it was not raised";
}

TEST_F(Registry, StartScanWithTheLockBusyWaits) {
  sim::add_interface({.name = "eth0"});
  sim::set_rtnl_busy(true);
  load();
  EXPECT_EQ(record("eth0")->tav_enabled, TAV_IF_WAITING);
  sim::set_rtnl_busy(false);
}

// A register event holds the interface-configuration lock itself: all-multicast follows at
// the next tick, without an error line. A lock still busy after the quick retries is an
// error, retried every 30 seconds.
struct RetryCase {
  const char* name;
  bool switch_on;
  bool busy_after_the_event;
  tav_interface_state state_at_next_tick;
  std::vector<std::string> log_within_a_second;
  bool rearmed;  // after that second
  tav_interface_state state_after_30_s_free;
};

class Retry : public ModuleTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(Retry, AllMulticastRetry) {
  const auto& c = GetParam();
  load();
  set_texts("n", nullptr, "v", "p");
  if (c.switch_on) switch_on();
  sim::add_interface({.name = "eth3"});
  EXPECT_EQ(record("eth3")->tav_enabled, TAV_IF_WAITING);
  EXPECT_TRUE(sim::take_log().empty()) << "the event's own lock is no error";
  sim::set_rtnl_busy(c.busy_after_the_event);
  sim::advance_ms(1);
  EXPECT_EQ(record("eth3")->tav_enabled, c.state_at_next_tick);
  sim::advance_ms(999);
  EXPECT_EQ(sim::take_log(), c.log_within_a_second);
  EXPECT_EQ(sim::timer_armed(&tav_multicast_timer), c.rearmed);
  sim::set_rtnl_busy(false);
  sim::advance_ms(30000);
  EXPECT_EQ(record("eth3")->tav_enabled, c.state_after_30_s_free);
  EXPECT_EQ(sim::allmulti_count("eth3"), c.state_after_30_s_free == TAV_IF_ON ? 1 : 0);
  unload();
  EXPECT_EQ(sim::allmulti_count("eth3"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Retry,
    ::testing::Values(RetryCase{"SwitchOnLockFree", true, false, TAV_IF_ON, {}, false, TAV_IF_ON},
                      RetryCase{"SwitchOnLockBusy", true, true, TAV_IF_WAITING,
                                {"<3> *ERROR* Failed to acquire rtnl mutex for [eth3] \n"}, true, TAV_IF_ON},
                      RetryCase{"SwitchOff", false, false, TAV_IF_WAITING, {}, false, TAV_IF_WAITING}),
    [](const auto& info) { return std::string(info.param.name); });

// Records registered while the protocol was off get all-multicast once it is switched on.
TEST_F(Registry, SwitchingOnRaisesWaitingRecordsAtTheNextTick) {
  load();
  set_texts("n", nullptr, "v", "p");
  sim::add_interface({.name = "eth3"});
  sim::advance_ms(60000);
  EXPECT_EQ(record("eth3")->tav_enabled, TAV_IF_WAITING);
  switch_on();
  sim::advance_ms(1);
  EXPECT_EQ(record("eth3")->tav_enabled, TAV_IF_ON);
  EXPECT_EQ(sim::allmulti_count("eth3"), 1);
}

TEST_F(Registry, SecondRegisterOfAKnownNameAddsNothing) {
  net_device* dev = sim::add_interface({.name = "eth0"});
  load();
  tav_device_event(tav_dev_notifier, NETDEV_REGISTER, dev);
  int records = 0;
  for (tav_netdevice* r = tavdevice_list; r; r = r->next) ++records;
  EXPECT_EQ(records, 1);
  EXPECT_EQ(sim::allmulti_count("eth0"), 1);
}

TEST_F(Registry, LoopbackIsIgnoredButPrefixedNamesGetDisabledRecords) {
  load();
  sim::add_interface({.name = "lo"});
  sim::add_interface({.name = "lo0"});
  EXPECT_EQ(record("lo"), nullptr);
  ASSERT_NE(record("lo0"), nullptr);
  EXPECT_EQ(record("lo0")->tav_enabled, TAV_IF_OFF);
}

TEST_F(Registry, UpAndDownFollowTheInterface) {
  sim::add_interface({.name = "eth0"});
  load();
  tavcommon->tav_event_debug = 1;
  sim::set_up("eth0", false);
  EXPECT_EQ(record("eth0")->interface_status, 0);
  sim::set_up("eth0", true);
  EXPECT_EQ(record("eth0")->interface_status, 1);
  const auto log = sim::take_log();
  EXPECT_EQ(log, (std::vector<std::string>{"<7>TAV-EV: Interface device eth0 down\n",
                                            "<7>TAV-EV: Interface device eth0 up\n"}));
}

// Neighbours learnt on eth0 and eth1; the table is checked after each event on eth0.
class RegistryWithNeighbours : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    sim::add_interface({.name = "eth0"});
    sim::add_interface({.name = "eth1"});
    load();
    set_texts("n", nullptr, "v", "p");
    switch_on();
    sim::receive("eth0", tavtest::advertisement("SW-A", "Gi0/1"));
    sim::receive("eth0", tavtest::advertisement("SW-B", "Gi0/2"));
    sim::receive("eth1", tavtest::advertisement("SW-C", "Gi0/3"));
    ASSERT_EQ(tav_cache_entries, 3);
  }

  static int entries_on(const char* dev) {
    spin_guard_irqsave guard(&tav_cache_table_lock);
    int n = 0;
    for (auto* head : tav_cache_table)
      for (tav_cache_type* e = head; e; e = e->next) n += std::strcmp(e->dev->name, dev) == 0;
    return n;
  }
};

TEST_F(RegistryWithNeighbours, DownRemovesTheInterfacesNeighboursAndUpLeavesTheTable) {
  sim::set_up("eth0", false);
  EXPECT_EQ(entries_on("eth0"), 0);
  EXPECT_EQ(entries_on("eth1"), 1);
  sim::set_up("eth0", true);
  EXPECT_EQ(tav_cache_entries, 1);
}

TEST_F(RegistryWithNeighbours, UnregisterRemovesTheRecordAndItsNeighbours) {
  sim::remove_interface("eth0");
  EXPECT_EQ(record("eth0"), nullptr);
  ASSERT_NE(record("eth1"), nullptr);
  EXPECT_EQ(tav_cache_entries, 1);
  EXPECT_EQ(entries_on("eth1"), 1);
}

// Frames taken after the down were queued before it: they learn nothing there.
TEST_F(RegistryWithNeighbours, ADownInterfaceTakesNoFramesAndIsNotAdvertised) {
  sim::set_up("eth0", false);
  sim::take_sent();
  sim::receive("eth0", tavtest::advertisement("SW-A", "Gi0/1"));
  EXPECT_EQ(entries_on("eth0"), 0);
  sim::advance_ms(60000);
  for (auto& f : sim::take_sent()) EXPECT_NE(f.dev, "eth0");
}

TEST_F(Registry, UnregisterOfAnInterfaceWithoutRecordLogs) {
  load();
  sim::fail_alloc_after(0);
  sim::add_interface({.name = "eth4"});
  sim::clear_faults();
  EXPECT_EQ(record("eth4"), nullptr) << "an add that fails is not retried";
  sim::take_log();
  sim::remove_interface("eth4");
  const auto log = sim::take_log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "<3> *ERROR* Can't find device to remove [eth4]\n");
}

TEST_F(Registry, AddFailuresReturnNoMemoryAndLeaveNoRecord) {
  for (long n : {0L, 1L}) {
    sim::reset();
    net_device* dev = sim::add_interface({.name = "eth0"});
    tav_dev_debug = 1;
    sim::fail_alloc_after(n);
    EXPECT_EQ(init_module(), -ENOMEM) << "failing allocation " << n;
    sim::clear_faults();
    tav_dev_debug = 0;
    (void)dev;
    EXPECT_EQ(tavdevice_list, nullptr);
    EXPECT_EQ(sim::allocations_outstanding(), 0);
  }
}

TEST_F(Registry, FramesOnDisabledOrUnknownInterfacesReachNothing) {
  sim::add_interface({.name = "eth0"});
  sim::add_interface({.name = "eth1"});
  load();
  set_texts("n", nullptr, "v", "p");
  switch_on();
  record("eth0")->tav_enabled = TAV_IF_OFF;
  sim::fail_alloc_after(0);
  sim::add_interface({.name = "eth5"});  // no record: its add fails
  sim::clear_faults();
  const Bytes frame = tavtest::advertisement("SW1", "Gi0/1");
  EXPECT_TRUE(sim::receive("eth0", frame));
  EXPECT_TRUE(sim::receive("eth5", frame));
  tavcommon->tavGlobalRun = 0;
  EXPECT_TRUE(sim::receive("eth1", frame));
  EXPECT_EQ(tavtraffic[TRAFFIC_INPUT].load(), 0u);
  EXPECT_EQ(tav_cache_entries, 0);
}

}  // namespace
