// The simulated host's own contract: timers, memory accounting, interfaces.
#include <gtest/gtest.h>

#include "host/memory.h"
#include "host/sim.h"
#include "host/timer.h"

namespace {

int fired = 0;
void count_fire(ulong) { ++fired; }

TEST(SimTimers, ExpiryInThePastFiresAtTheNextTickNotInTheSamePass) {
  sim::reset();
  timer_list t;
  init_timer(&t);
  t.function = count_fire;
  fired = 0;
  mod_timer(&t, jiffies);
  EXPECT_EQ(fired, 0);
  sim::advance_ms(1);
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(timer_pending(&t));
}

TEST(SimTimers, RearmingMovesTheExpiry) {
  sim::reset();
  timer_list t;
  init_timer(&t);
  t.function = count_fire;
  fired = 0;
  mod_timer(&t, jiffies + 10);
  mod_timer(&t, jiffies + 20);
  sim::advance_ms(10);
  EXPECT_EQ(fired, 0);
  sim::advance_ms(10);
  EXPECT_EQ(fired, 1);
}

TEST(SimMemory, FaultCountdownFailsTheNthAndLaterAllocations) {
  sim::reset();
  sim::fail_alloc_after(1);
  void* a = kmalloc(8, GFP_ATOMIC);
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(kmalloc(8, GFP_ATOMIC), nullptr);
  EXPECT_EQ(kmalloc(8, GFP_ATOMIC), nullptr);
  sim::clear_faults();
  EXPECT_EQ(sim::allocations_outstanding(), 1);
  kfree(a);
  EXPECT_EQ(sim::allocations_outstanding(), 0);
}

TEST(SimInterfaces, IndexesFollowTheOrderOfAdding) {
  sim::reset();
  EXPECT_EQ(sim::add_interface({.name = "eth0"})->ifindex, 1);
  EXPECT_EQ(sim::add_interface({.name = "eth1"})->ifindex, 2);
  sim::reset();
  EXPECT_EQ(sim::add_interface({.name = "eth7"})->ifindex, 1);
}

}  // namespace

namespace {

TEST(SimInterfaces, HardwareAddressAsTextAndEmptyIpv4MeanWhatTheySay) {
  sim::reset();
  net_device* dev = sim::add_interface({.name = "eth0", .mac = "02:00:00:00:00:2a", .ipv4 = ""});
  EXPECT_EQ(dev->dev_addr[5], 0x2a);
  EXPECT_EQ(dev->ip_ptr, nullptr);
}

}  // namespace

namespace {

// The carrier of an interface that stays up: lost and back, each a change of the flags, the
// return followed by its own event; none while the interface is down.
TEST(SimInterfaces, CarrierChangesAndItsReturn) {
  sim::reset();
  static std::vector<unsigned long> seen;
  seen.clear();
  notifier_block nb{.notifier_call = [](notifier_block*, unsigned long event, void*) {
    seen.push_back(event);
    return NOTIFY_DONE;
  }};
  net_device* dev = sim::add_interface({.name = "eth0"});
  register_netdevice_notifier(&nb);
  seen.clear();
  sim::set_carrier("eth0", false);
  EXPECT_EQ(dev->flags & (IFF_RUNNING | IFF_LOWER_UP), 0u);
  sim::set_carrier("eth0", false);
  sim::set_carrier("eth0", true);
  EXPECT_EQ(seen, (std::vector<unsigned long>{NETDEV_CHANGE, NETDEV_CHANGE, NETDEV_CARRIER_UP}));
  sim::set_up("eth0", false);
  seen.clear();
  sim::set_carrier("eth0", false);
  sim::set_carrier("eth0", true);
  EXPECT_EQ(seen, (std::vector<unsigned long>{NETDEV_CHANGE}));
  unregister_netdevice_notifier(&nb);
}

}  // namespace
