// The module's read-only views for the daemon: neighbours as received, settings in force,
// interfaces with their figures, and a change event for every add, change and removal.
#include <string>
#include <vector>

#include "accept_cache_support.h"
#include "tav_rcv.h"
#include "tav_status.h"

namespace cacheaccept {
namespace {

struct Event {
  tav_neighbour_event event;
  std::string device_id;
  uint changed;
  std::string previous = {};  // device ID and port of the one the port saw before
};

std::vector<Event>* recorded = nullptr;

std::string id_of(const tav_status_neighbour& n) {
  return std::string(reinterpret_cast<const char*>(n.device_id),
                     static_cast<size_t>(std::min(n.device_id_len, TAV_STATUS_ID_MAX)));
}

void record_event(tav_neighbour_event event, const tav_status_neighbour* n, uint changed,
                  const tav_status_neighbour* previous) {
  std::string before;
  if (previous)
    before = id_of(*previous) + " " +
             std::string(reinterpret_cast<const char*>(previous->port), static_cast<size_t>(previous->port_len));
  recorded->push_back({event, id_of(*n), changed, before});
}

class Status : public Appliance {
 protected:
  void SetUp() override {
    Appliance::SetUp();
    recorded = &events;
    tav_neighbour_hook = record_event;
  }
  void TearDown() override {
    tav_neighbour_hook = nullptr;
    recorded = nullptr;
    Appliance::TearDown();
  }
  static std::vector<tav_status_neighbour> neighbours() {
    std::vector<tav_status_neighbour> out(static_cast<size_t>(tav_max_neighbours));
    out.resize(static_cast<size_t>(tav_status_neighbours(out.data(), static_cast<int>(out.size()))));
    return out;
  }
  std::vector<Event> take_events() { return std::exchange(events, {}); }
  std::vector<Event> events;
};

bool operator==(const Event& a, const Event& b) {
  return a.event == b.event && a.device_id == b.device_id && a.changed == b.changed && a.previous == b.previous;
}
std::ostream& operator<<(std::ostream& os, const Event& e) {
  return os << "{" << e.event << " " << e.device_id << " " << e.changed << " was '" << e.previous << "'}";
}

std::string text_of(const uchar* bytes, int len) { return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(len)); }

TEST_F(Status, ANeighbourIsCopiedAsReceived) {
  const Bytes tlvs = concat({tlv(DeviceID, Bytes{'S', 'W', 0, '1'}), address_tlv({ip_subfield(192, 0, 2, 17)}),
                             tlv(PortID, "Gi0/1"), tlv(Capabilities, be32(0x29)), tlv(Version, "OS 5\nBuild 2"),
                             tlv(Platform, "PLAT-A1"), tlv(TAV_GRM_MGMT_DOMAIN_TYPE, "lab"),
                             hello_tlv({1, 2, 3}, 0x0112, {9, 8})});
  receive("eth1", frame(pdu(2, 120, tlvs)));
  const auto list = neighbours();
  ASSERT_EQ(list.size(), 1u);
  const tav_status_neighbour& n = list[0];
  EXPECT_STREQ(n.local_if, "eth1");
  EXPECT_EQ(n.ifindex, 2);
  EXPECT_EQ(text_of(n.device_id, n.device_id_len), std::string("SW\0" "1", 4));
  EXPECT_EQ(text_of(n.port, n.port_len), "Gi0/1");
  EXPECT_EQ(text_of(n.platform, n.platform_len), "PLAT-A1");
  EXPECT_EQ(text_of(n.version, n.version_len), "OS 5\nBuild 2");
  EXPECT_EQ(text_of(n.domain, n.domain_len), "lab");
  EXPECT_EQ(n.capabilities, 0x29u);
  ASSERT_EQ(n.address_count, 1);
  EXPECT_EQ(n.addresses[0].type, 1);
  EXPECT_EQ(text_of(n.addresses[0].address, n.addresses[0].length), std::string("\xc0\x00\x02\x11", 4));
  ASSERT_EQ(n.hello_count, 1);
  EXPECT_EQ(n.hellos[0].protocol_id, 0x0112);
  EXPECT_EQ(n.ad_version, 2);
  EXPECT_EQ(n.seconds_left, 120);
  EXPECT_EQ(take_events(), (std::vector<Event>{{TAV_NEIGHBOUR_ADDED, std::string("SW\0" "1", 4), 0}}));
}

TEST_F(Status, ALongDeviceIdIsCutButKeepsItsLength) {
  receive("eth0", neighbour(std::string(1200, 'd'), "p"));
  const auto list = neighbours();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].device_id_len, 1200);
  EXPECT_EQ(text_of(list[0].device_id, TAV_STATUS_ID_MAX), std::string(TAV_STATUS_ID_MAX, 'd'));
}

// "host" and "host" with one NUL more are two entries; the view tells them apart by a flag
// beside the shown length.
TEST_F(Status, ADeviceIdThatEndsInANulIsFlagged) {
  receive("eth0", neighbour("host", "p"));
  receive("eth0", neighbour(std::string_view("host\0", 5), "p"));
  const auto list = neighbours();
  ASSERT_EQ(list.size(), 2u);
  for (const auto& n : list) EXPECT_EQ(text_of(n.device_id, n.device_id_len), "host");
  EXPECT_NE(list[0].device_id_terminated, list[1].device_id_terminated);
}

TEST_F(Status, EventsForEveryChangeAndNoneForAPlainRefresh) {
  receive("eth0", neighbour("R1", "p", tlv(Platform, "A")));
  receive("eth0", neighbour("R1", "p", tlv(Platform, "A")));  // nothing new
  receive("eth0", neighbour("R1", "p", concat({tlv(Platform, "B"), tlv(Capabilities, be32(1))})));
  receive("eth1", neighbour("R2", "p"));
  sim::set_up("eth1", false);
  sim::advance_ms(200'000);  // R1 ages out
  const std::vector<Event> expected = {
      {TAV_NEIGHBOUR_ADDED, "R1", 0},
      {TAV_NEIGHBOUR_CHANGED, "R1", TAV_CHANGED_PLATFORM | TAV_CHANGED_CAPABILITIES},
      {TAV_NEIGHBOUR_ADDED, "R2", 0},
      {TAV_NEIGHBOUR_REMOVED, "R2", TAV_REMOVED_DOWN},
      {TAV_NEIGHBOUR_REMOVED, "R1", TAV_REMOVED_EXPIRED},
  };
  EXPECT_EQ(take_events(), expected);
  // A repeat from another source changes only that. R4 takes the place of R1 on eth0.
  receive("eth0", frame(pdu(1, 180, concat({tlv(DeviceID, "R4"), tlv(PortID, "p")})), {2, 0, 0, 0, 0, 1}));
  receive("eth0", frame(pdu(1, 180, concat({tlv(DeviceID, "R4"), tlv(PortID, "p")})), {2, 0, 0, 0, 0, 1}));
  receive("eth0", frame(pdu(1, 180, concat({tlv(DeviceID, "R4"), tlv(PortID, "p")})), {2, 0, 0, 0, 0, 2}));
  EXPECT_EQ(take_events(), (std::vector<Event>{{TAV_NEIGHBOUR_CHANGED, "R4", TAV_CHANGED_NEIGHBOUR, "R1 p"},
                                               {TAV_NEIGHBOUR_CHANGED, "R4", TAV_CHANGED_SOURCE}}));
  ctl(TAV_CLEAR_TABLE);
  take_events();
  receive("eth0", neighbour("R3", "p"));
  ctl(TAV_CLEAR_TABLE);
  EXPECT_EQ(take_events(), (std::vector<Event>{{TAV_NEIGHBOUR_ADDED, "R3", 0},
                                               {TAV_NEIGHBOUR_REMOVED, "R3", TAV_REMOVED_CLEARED}}));
  // One that never came up has no down event: its neighbours go with it.
  sim::add_interface({.name = "eth2", .ipv4 = "192.0.2.3", .up = false});
  sim::advance_ms(1);  // all-multicast raised
  receive("eth2", neighbour("R5", "p"));
  sim::remove_interface("eth2");
  EXPECT_EQ(take_events(), (std::vector<Event>{{TAV_NEIGHBOUR_ADDED, "R5", 0},
                                               {TAV_NEIGHBOUR_REMOVED, "R5", TAV_REMOVED_GONE}}));
}

// What a port hears after it lost what it heard: another device or remote port alone on a
// port that heard one neighbour is a change of that port's neighbour, named with the one
// before and counted; the same one back, one more beside another, or a newcomer on a shared
// segment are additions.
struct PortStep {
  enum { hear, hear_briefly, link_bounce, wait_200s, clear, interface_again } what;
  const char* dev = "eth0";
  const char* id = "";
  const char* port = "p";
};

struct PortCase {
  const char* name;
  std::vector<PortStep> before;
  const char* newcomer_id;
  const char* newcomer_port;
  Event expected;
  ulong changes;  // on eth0
};

class PortChange : public Status, public ::testing::WithParamInterface<PortCase> {
 protected:
  void run(const PortStep& step) {
    switch (step.what) {
      case PortStep::hear: receive(step.dev, neighbour(step.id, step.port)); break;
      case PortStep::hear_briefly: receive(step.dev, neighbour(step.id, step.port, {}, 10)); break;
      case PortStep::link_bounce:
        sim::set_up(step.dev, false);
        sim::set_up(step.dev, true);
        break;
      case PortStep::wait_200s: sim::advance_ms(200'000); break;
      case PortStep::clear: ctl(TAV_CLEAR_TABLE); break;
      case PortStep::interface_again:
        sim::remove_interface(step.dev);
        sim::add_interface({.name = step.dev, .ipv4 = "192.0.2.9"});
        sim::advance_ms(1'000);  // all-multicast raised once the register event is over
        break;
    }
  }
  static ulong changes_on(const char* name) {
    std::vector<tav_status_interface> list(4);
    list.resize(static_cast<size_t>(tav_status_interfaces(list.data(), 4)));
    for (const auto& itf : list)
      if (std::string(itf.name) == name) return itf.neighbour_changes;
    return ~0UL;
  }
};

TEST_P(PortChange, IsToldAsWhatItIs) {
  const PortCase& c = GetParam();
  for (const PortStep& step : c.before) run(step);
  take_events();
  receive("eth0", neighbour(c.newcomer_id, c.newcomer_port));
  EXPECT_EQ(take_events(), std::vector<Event>{c.expected});
  EXPECT_EQ(changes_on("eth0"), c.changes);
  EXPECT_EQ(changes_on("eth1"), 0UL);
}

using S = PortStep;
INSTANTIATE_TEST_SUITE_P(
    Cases, PortChange,
    ::testing::Values(
        PortCase{"another_device_after_the_link_went", {{S::hear, "eth0", "A"}, {S::link_bounce}}, "B", "q",
                 {TAV_NEIGHBOUR_CHANGED, "B", TAV_CHANGED_NEIGHBOUR, "A p"}, 1},
        PortCase{"another_remote_port_of_the_same_device", {{S::hear, "eth0", "S", "l2"}, {S::link_bounce}}, "S", "l3",
                 {TAV_NEIGHBOUR_CHANGED, "S", TAV_CHANGED_NEIGHBOUR, "S l2"}, 1},
        PortCase{"after_its_hold_time_ran_out", {{S::hear_briefly, "eth0", "A"}, {S::wait_200s}}, "B", "q",
                 {TAV_NEIGHBOUR_CHANGED, "B", TAV_CHANGED_NEIGHBOUR, "A p"}, 1},
        PortCase{"after_the_interface_came_again_under_its_name",
                 {{S::hear, "eth0", "A"}, {S::interface_again}}, "B", "q",
                 {TAV_NEIGHBOUR_CHANGED, "B", TAV_CHANGED_NEIGHBOUR, "A p"}, 1},
        PortCase{"each_change_once", {{S::hear, "eth0", "A"}, {S::link_bounce}, {S::hear, "eth0", "B"}, {S::link_bounce}},
                 "C", "p", {TAV_NEIGHBOUR_CHANGED, "C", TAV_CHANGED_NEIGHBOUR, "B p"}, 2},
        PortCase{"the_same_one_back", {{S::hear, "eth0", "A"}, {S::link_bounce}}, "A", "p",
                 {TAV_NEIGHBOUR_ADDED, "A", 0}, 0},
        PortCase{"one_more_beside_another", {{S::hear, "eth0", "A"}}, "B", "q", {TAV_NEIGHBOUR_ADDED, "B", 0}, 0},
        PortCase{"a_shared_segment_that_lost_its_link",
                 {{S::hear, "eth0", "A"}, {S::hear, "eth0", "B"}, {S::link_bounce}}, "C", "p",
                 {TAV_NEIGHBOUR_ADDED, "C", 0}, 0},
        PortCase{"after_a_clear", {{S::hear, "eth0", "A"}, {S::link_bounce}, {S::clear}}, "B", "q",
                 {TAV_NEIGHBOUR_ADDED, "B", 0}, 0},
        PortCase{"what_another_port_lost", {{S::hear, "eth1", "A"}, {S::link_bounce, "eth1"}}, "B", "q",
                 {TAV_NEIGHBOUR_ADDED, "B", 0}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// No memory for what the port lost: the newcomer is told as an addition, nothing leaks.
TEST_F(Status, NoMemoryForWhatThePortLostMakesAnAddition) {
  receive("eth0", neighbour("A", "p"));
  sim::fail_alloc_after(0);
  sim::set_up("eth0", false);
  sim::clear_faults();
  sim::set_up("eth0", true);
  take_events();
  receive("eth0", neighbour("B", "p"));
  EXPECT_EQ(take_events(), (std::vector<Event>{{TAV_NEIGHBOUR_ADDED, "B", 0}}));
}

// Past the ports it follows at once, the port memory takes the slot idle longest, and a
// port beyond them all tells its newcomers as additions.
class ManyPorts : public Status {
 protected:
  int max_neighbours() const override { return TAV_LIMIT_MAX_NEIGHBOURS; }
};

TEST_F(ManyPorts, PastTheSlotsTheIdleOnesAreReused) {
  tav_neighbour_hook = nullptr;
  for (int i = 0; i < TAV_PORT_SLOTS; i++) sim::add_interface({.name = "p" + std::to_string(i)});
  sim::add_interface({.name = "spare"});
  // eth0 and eth1 take two slots, the p ports the others but two.
  receive("eth0", neighbour("E0", "x"));
  receive("eth1", neighbour("E1", "x"));
  for (int i = 0; i < TAV_PORT_SLOTS - 2; i++)
    receive("p" + std::to_string(i), neighbour("P" + std::to_string(i), "x"));
  tav_neighbour_hook = record_event;
  sim::set_up("spare", false);
  sim::set_up("spare", true);
  receive("spare", neighbour("S1", "x"));  // no slot free: not followed
  sim::set_up("spare", false);
  sim::set_up("spare", true);
  receive("spare", neighbour("S2", "x"));
  EXPECT_EQ(take_events(), (std::vector<Event>{{TAV_NEIGHBOUR_ADDED, "S1", 0},
                                               {TAV_NEIGHBOUR_REMOVED, "S1", TAV_REMOVED_DOWN},
                                               {TAV_NEIGHBOUR_ADDED, "S2", 0}}));
  // eth0 goes idle first, so its slot is the one spare takes next.
  sim::set_up("eth0", false);
  sim::set_up("spare", false);
  sim::set_up("spare", true);
  receive("spare", neighbour("S3", "x"));
  sim::set_up("spare", false);
  sim::set_up("spare", true);
  take_events();
  receive("spare", neighbour("S4", "x"));
  EXPECT_EQ(take_events(), (std::vector<Event>{{TAV_NEIGHBOUR_CHANGED, "S4", TAV_CHANGED_NEIGHBOUR, "S3 x"}}));
}

// Changes are counted with no control client watching too.
TEST_F(Status, AChangeIsCountedUnwatched) {
  tav_neighbour_hook = nullptr;
  receive("eth0", neighbour("A", "p"));
  sim::set_up("eth0", false);
  sim::set_up("eth0", true);
  receive("eth0", neighbour("B", "p"));
  std::vector<tav_status_interface> list(4);
  list.resize(static_cast<size_t>(tav_status_interfaces(list.data(), 4)));
  ulong changes = 0;
  for (const auto& itf : list) changes += itf.neighbour_changes;
  EXPECT_EQ(changes, 1UL);
}

TEST_F(Status, SettingsInForceAndTheTable) {
  tav_status_settings s;
  ASSERT_EQ(tav_status_settings_get(&s), 0);
  EXPECT_EQ(s.hold_time, 180);
  EXPECT_EQ(s.interval, 60);
  EXPECT_TRUE(s.platform_known);
  EXPECT_TRUE(s.running);
  EXPECT_STREQ(s.platform, "PLAT-LOCAL");
  EXPECT_FALSE(s.has_version);
  sim::write_file("/proc/sys/net/tav/tav_timer", "0");  // refused
  sim::write_file("/proc/sys/net/tav/tav_hold_time", "90");
  sim::write_file("/proc/sys/net/tav/tav_interfaces", "0 Ethernet 1/0#");
  receive("eth0", neighbour("R1", "p"));
  ASSERT_EQ(tav_status_settings_get(&s), 0);
  EXPECT_EQ(s.interval, 60);
  EXPECT_EQ(s.hold_time, 90);
  EXPECT_EQ(s.map_count, 1);
  EXPECT_STREQ(s.map[0].tav_name, "Ethernet1/0");
  EXPECT_EQ(s.entries, 1);
  EXPECT_EQ(s.max_neighbours, 256);
  EXPECT_EQ(s.traffic[TRAFFIC_INPUT], 1u);
}

TEST_F(Status, InterfacesWithTheirFigures) {
  receive("eth0", neighbour("R1", "p"));
  receive("eth0", frame(pdu(1, 180, tlv(DeviceID, "R2"), 0x1234)));  // bad checksum
  receive("eth1", neighbour("R3", "p"));
  sim::write_file("/proc/sys/net/tav/tav_int_disable", "eth1");
  sim::advance_ms(60'000);  // one cycle: eth0 only
  std::vector<tav_status_interface> list(4);
  list.resize(static_cast<size_t>(tav_status_interfaces(list.data(), 4)));
  ASSERT_EQ(list.size(), 2u);
  const tav_status_interface& eth0 = list[0].ifindex == 1 ? list[0] : list[1];
  const tav_status_interface& eth1 = list[0].ifindex == 1 ? list[1] : list[0];
  EXPECT_STREQ(eth0.name, "eth0");
  EXPECT_EQ(eth0.enabled, 1);
  EXPECT_EQ(eth1.enabled, 0);
  EXPECT_TRUE(eth0.up);
  EXPECT_TRUE(eth0.has_address);
  EXPECT_EQ(eth0.neighbours, 1);
  EXPECT_EQ(eth1.neighbours, 1);
  EXPECT_EQ(eth0.frames_in, 2u);
  EXPECT_EQ(eth0.frames_refused, 1u);
  EXPECT_EQ(eth1.frames_in, 1u);
  // The counters were cleared after the first cycle.
  EXPECT_EQ(eth0.frames_out, 1u);
  EXPECT_EQ(eth1.frames_out, 1u) << "its last word when switched off";
}

// The time since a change counts from the learning and restarts at every change that the
// views show, with a control client watching or not; refreshes and repeats leave it.
TEST_F(Status, SecondsSinceTheLastChange) {
  tav_neighbour_hook = nullptr;
  const auto since = [] { return neighbours().at(0).seconds_since_change; };
  receive("eth0", frame(pdu(1, 180, concat({tlv(DeviceID, "R1"), tlv(Platform, "A")})), {2, 0, 0, 0, 0, 1}));
  EXPECT_EQ(since(), 0);
  sim::advance_ms(30'000);
  receive("eth0", frame(pdu(1, 180, concat({tlv(DeviceID, "R1"), tlv(Platform, "A")})), {2, 0, 0, 0, 0, 1}));
  EXPECT_EQ(since(), 30) << "a repeat is no change";
  receive("eth0", frame(pdu(1, 170, concat({tlv(DeviceID, "R1"), tlv(Platform, "A")})), {2, 0, 0, 0, 0, 1}));
  EXPECT_EQ(since(), 30) << "another hold time is no change of what the views show";
  sim::advance_ms(10'000);
  receive("eth0", frame(pdu(1, 180, concat({tlv(DeviceID, "R1"), tlv(Platform, "B")})), {2, 0, 0, 0, 0, 1}));
  EXPECT_EQ(since(), 0) << "a new platform";
  sim::advance_ms(5'000);
  receive("eth0", frame(pdu(1, 180, concat({tlv(DeviceID, "R1"), tlv(Platform, "B")})), {2, 0, 0, 0, 0, 2}));
  EXPECT_EQ(since(), 0) << "a repeat from another sender's address";
  sim::advance_ms(7'000);
  tav_neighbour_hook = record_event;
  receive("eth0", frame(pdu(1, 180, concat({tlv(DeviceID, "R1"), tlv(Platform, "C")})), {2, 0, 0, 0, 0, 2}));
  EXPECT_EQ(since(), 0) << "a change seen by a control client";
}

// The carrier apart from the interface's up or down, as its events leave it.
TEST_F(Status, TheCarrierFollowsItsEvents) {
  const auto carrier = [](const char* name) {
    std::vector<tav_status_interface> list(4);
    list.resize(static_cast<size_t>(tav_status_interfaces(list.data(), 4)));
    for (const auto& itf : list)
      if (std::string(itf.name) == name) return std::make_pair(bool(itf.up), bool(itf.carrier));
    return std::make_pair(false, false);
  };
  EXPECT_EQ(carrier("eth0"), std::make_pair(true, true));
  sim::set_carrier("eth0", false);
  EXPECT_EQ(carrier("eth0"), std::make_pair(true, false));
  sim::set_carrier("eth0", true);
  EXPECT_EQ(carrier("eth0"), std::make_pair(true, true));
  sim::set_up("eth1", false);
  EXPECT_EQ(carrier("eth1"), std::make_pair(false, false));
  sim::set_up("eth1", true);
  EXPECT_EQ(carrier("eth1"), std::make_pair(true, true));
}

}  // namespace
}  // namespace cacheaccept
